#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <variant>

namespace weburl {

// Why an input was refused: a short reason such as "invalid host".
struct Failure {
  std::string reason;
};

// A value or the Failure that stopped it being made.
template <class T>
class Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Expected(Failure failure) : v_(std::in_place_index<1>, std::move(failure)) {}

  explicit operator bool() const { return v_.index() == 0; }
  bool has_value() const { return v_.index() == 0; }

  T& value() & { return checked(); }
  const T& value() const& { return checked(); }
  T&& value() && { return std::move(checked()); }
  T& operator*() & { return checked(); }
  const T& operator*() const& { return checked(); }
  T&& operator*() && { return std::move(checked()); }
  T* operator->() { return &checked(); }
  const T* operator->() const { return &checked(); }

  // The failure; only valid when there is no value.
  const Failure& error() const {
    if (v_.index() != 1) std::abort();
    return *std::get_if<1>(&v_);
  }

 private:
  T& checked() {
    if (v_.index() != 0) std::abort();
    return *std::get_if<0>(&v_);
  }
  const T& checked() const {
    if (v_.index() != 0) std::abort();
    return *std::get_if<0>(&v_);
  }

  std::variant<T, Failure> v_;
};

}  // namespace weburl
