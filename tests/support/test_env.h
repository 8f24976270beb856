// Environment variables for a test's scope: saved, changed, and put back, set
// or unset, on destruction.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvo::testenv {

// A value to give a variable: std::nullopt means unset.
using EnvValue = std::optional<std::string>;

inline void put_env(const std::string& name, const EnvValue& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

inline EnvValue read_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? EnvValue(value) : std::nullopt;
}

class EnvGuard {
 public:
  explicit EnvGuard(std::vector<std::string> names) {
    for (auto& name : names) {
      EnvValue old = read_env(name);
      saved_.emplace_back(std::move(name), std::move(old));
    }
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) put_env(name, value);
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::vector<std::pair<std::string, EnvValue>> saved_;
};

// Sets one variable (unsets it for nullptr) until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : guard_({name}) {
    put_env(name, value != nullptr ? EnvValue(value) : std::nullopt);
  }

 private:
  EnvGuard guard_;
};

}  // namespace korvo::testenv
