// One command call from a page, its single answer, and the decoders that read
// its arguments.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/acl.h"
#include "shell/app.h"
#include "shell/result.h"
#include "shell/window.h"

namespace shell {

using Json = nlohmann::json;

// A JSON value on success, a text on failure.
class InvokeAnswer {
 public:
  static InvokeAnswer ok(Json value = nullptr) { return InvokeAnswer(true, std::move(value)); }
  static InvokeAnswer err(std::string text) { return InvokeAnswer(false, Json(std::move(text))); }
  static InvokeAnswer from(const Result<void>& r) { return r ? ok() : err(r.error().message); }

  bool is_ok() const { return ok_; }
  const Json& value() const { return value_; }  // the error text when !is_ok()

 private:
  InvokeAnswer(bool ok, Json value) : ok_(ok), value_(std::move(value)) {}
  bool ok_;
  Json value_;
};

// Answers one call exactly once, from any thread. Dropping it unanswered
// answers with an error, so no call is left hanging.
class Responder {
 public:
  using Send = std::function<void(const InvokeAnswer&)>;
  explicit Responder(Send send) : send_(std::move(send)) {}
  // Answers through `target`, which alone answers a call left open.
  static Responder forward_to(std::shared_ptr<Responder> target);
  Responder(Responder&& other) noexcept
      : send_(std::exchange(other.send_, nullptr)), answer_on_drop_(other.answer_on_drop_) {}
  // Answers the replaced responder's call first, if it is still open.
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  ~Responder();

  void answer(const InvokeAnswer& answer);

 private:
  Send send_;
  bool answer_on_drop_ = true;
};

struct InvokeCall {
  std::string command;
  Json args;                     // an object
  std::optional<Window> window;  // the calling webview's window
  AppHandle app;
  std::vector<const AccessEntry*> granted;
  Responder responder;
  std::string document_url = {};  // the calling document's address, as its bridge reports it
  // Names the calling document: the bridge draws it anew for every document
  // a webview loads.
  std::string document = {};

  void answer(const InvokeAnswer& a) { responder.answer(a); }
};

// Argument decoders. An absent key and JSON null both mean "not given"; any
// other type than the kind's is an error naming the command and the key.
Error arg_error(const InvokeCall& call, std::string_view key, std::string_view reason);
// The argument's value; null when absent or JSON null.
const Json* arg_value(const InvokeCall& call, std::string_view key);
Result<std::string> arg_text(const InvokeCall& call, std::string_view key);
// The same text without a copy; it lives as long as the call's arguments.
Result<std::string_view> arg_text_view(const InvokeCall& call, std::string_view key);
Result<std::optional<std::string>> arg_optional_text(const InvokeCall& call, std::string_view key);
Result<std::optional<double>> arg_optional_number(const InvokeCall& call, std::string_view key);
Result<std::optional<uint64_t>> arg_optional_count(const InvokeCall& call, std::string_view key);
// A 32-bit float; 1.0 when not given.
Result<float> arg_speech_rate(const InvokeCall& call, std::string_view key);
Result<Window> arg_window(const InvokeCall& call);

}  // namespace shell
