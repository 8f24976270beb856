// Helpers of the shell's sign-in tests: the test world's logs, the secret
// store as another shell would see it, and captured standard error.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shared_signin/directory.h"
#include "shared_signin/record.h"
#include "shared_signin/vault.h"
#include "tests/shared-signin/test_support.h"

namespace signin_test {

// The paths of the platform requests logged so far.
inline std::vector<std::string> request_paths() {
  std::vector<std::string> out;
  for (const auto& r : requests()) out.push_back(r["path"].get<std::string>());
  return out;
}

// The text stored under the shared record's coordinates, if any.
inline std::optional<std::string> stored_text() {
  auto entry = korvo::signin::open_vault_entry(korvo::signin::make_vault_spec());
  if (!entry) return std::nullopt;
  auto text = entry.value().read_text();
  return text ? text.value() : std::nullopt;
}

inline std::optional<korvo::signin::SharedRecord> stored_record() {
  auto text = stored_text();
  if (!text) return std::nullopt;
  return korvo::signin::decode_shared_record(*text);
}

// Stores a record as another shell would.
inline void store_record(const std::string& user_id, const std::string& refresh_token) {
  auto record = korvo::signin::build_shared_record(user_id, refresh_token);
  if (!record) std::abort();
  if (korvo::signin::write_vault_text(korvo::signin::make_vault_spec(),
                                      korvo::signin::encode_shared_record(*record))) {
    std::abort();
  }
}

inline void write_marker(std::int64_t value) {
  const auto dir = korvo::signin::resolve_signin_dir();
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
  std::ofstream(dir / "signed-out-at", std::ios::trunc) << value;
}

// Sends standard error (fd 2) to a file until text() is called.
class StderrCapture {
 public:
  StderrCapture() {
    path_ = std::filesystem::temp_directory_path() /
            ("signin-stderr-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrCapture() { restore(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // What was written so far; ends the capture.
  std::string text() {
    restore();
    std::ifstream in(path_, std::ios::binary);
    std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path_);
    return out;
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::filesystem::path path_;
  int saved_ = -1;
};

}  // namespace signin_test
