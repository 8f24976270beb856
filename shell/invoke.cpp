#include "shell/invoke.h"

namespace shell {

namespace {

std::string got(const Json& value) { return std::string("got ") + value.type_name(); }

}  // namespace

Responder::~Responder() {
  if (send_ && answer_on_drop_) send_(InvokeAnswer::err("the command ended without an answer"));
}

Responder Responder::forward_to(std::shared_ptr<Responder> target) {
  Responder r([target = std::move(target)](const InvokeAnswer& a) { target->answer(a); });
  r.answer_on_drop_ = false;
  return r;
}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    Responder old(std::move(*this));
    send_ = std::exchange(other.send_, nullptr);
    answer_on_drop_ = other.answer_on_drop_;
  }
  return *this;
}

void Responder::answer(const InvokeAnswer& answer) {
  if (!send_) return;
  std::exchange(send_, nullptr)(answer);
}

Error arg_error(const InvokeCall& call, std::string_view key, std::string_view reason) {
  return Error{"invalid args `" + std::string(key) + "` for command `" + call.command +
               "`: " + std::string(reason)};
}

const Json* arg_value(const InvokeCall& call, std::string_view key) {
  if (!call.args.is_object()) return nullptr;
  auto it = call.args.find(key);
  if (it == call.args.end() || it->is_null()) return nullptr;
  return &*it;
}

Result<std::string> arg_text(const InvokeCall& call, std::string_view key) {
  auto text = arg_text_view(call, key);
  if (!text) return text.error();
  return std::string(*text);
}

Result<std::string_view> arg_text_view(const InvokeCall& call, std::string_view key) {
  const Json* v = arg_value(call, key);
  if (v == nullptr) return arg_error(call, key, "missing required key");
  if (!v->is_string()) return arg_error(call, key, "expected a string, " + got(*v));
  return std::string_view(v->get_ref<const std::string&>());
}

Result<std::optional<std::string>> arg_optional_text(const InvokeCall& call, std::string_view key) {
  const Json* v = arg_value(call, key);
  if (v == nullptr) return std::optional<std::string>();
  if (!v->is_string()) return arg_error(call, key, "expected a string, " + got(*v));
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::optional<double>> arg_optional_number(const InvokeCall& call, std::string_view key) {
  const Json* v = arg_value(call, key);
  if (v == nullptr) return std::optional<double>();
  if (!v->is_number()) return arg_error(call, key, "expected a number, " + got(*v));
  return std::optional<double>(v->get<double>());
}

Result<std::optional<uint64_t>> arg_optional_count(const InvokeCall& call, std::string_view key) {
  const Json* v = arg_value(call, key);
  if (v == nullptr) return std::optional<uint64_t>();
  if (v->is_number_unsigned()) return std::optional<uint64_t>(v->get<uint64_t>());
  if (v->is_number_integer()) return arg_error(call, key, "expected a non-negative integer");
  return arg_error(call, key, "expected a non-negative integer, " + got(*v));
}

Result<float> arg_speech_rate(const InvokeCall& call, std::string_view key) {
  const Json* v = arg_value(call, key);
  if (v == nullptr) return 1.0F;
  if (!v->is_number()) return arg_error(call, key, "expected a number, " + got(*v));
  return static_cast<float>(v->get<double>());
}

Result<Window> arg_window(const InvokeCall& call) {
  if (!call.window) {
    return Error{"invalid args for command `" + call.command +
                 "`: the caller is not a webview window"};
  }
  return *call.window;
}

}  // namespace shell
