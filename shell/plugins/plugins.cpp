/*
 * Turns tables of named commands into plugins, and gives those commands shared helpers for reading
 * arguments and finding the calling window. A call is looked up by command name, run, and answered
 * with the command's JSON or its error message. The helpers return a Result, so a command passes a
 * bad argument's error straight back. The list of built-in plugins is also put together here, with
 * one resource table behind those that need it.
 */
#include "shell/plugins/plugins.h"

#include <cmath>
#include <utility>

#include "shell/plugins/common.h"
#include "shell/plugins/resources.h"

namespace shell::plugins {

Plugin make_plugin(std::string name, Commands commands) {
  // Copies of the handler share this one constant table.
  auto table = std::make_shared<const Commands>(std::move(commands));
  return Plugin{std::move(name), [table](std::string_view command, InvokeCall&& call) {
                  auto it = table->find(command);
                  // False means the command is unknown and `call` is still unanswered; true means
                  // an answer was given, even if it was an error.
                  if (it == table->end()) return false;
                  Result<Json> answer = it->second(call);
                  call.answer(answer ? InvokeAnswer::ok(std::move(*answer))
                                     : InvokeAnswer::err(answer.error().message));
                  return true;
                }};
}

// Has three outcomes: an error for a wrong type, an empty optional for a missing key, or the
// value.
Result<std::optional<bool>> arg_optional_bool(const InvokeCall& call, std::string_view key) {
  const Json* v = arg_value(call, key);
  if (v == nullptr) return std::optional<bool>();
  if (!v->is_boolean()) return arg_error(call, key, "expected a boolean");
  return std::optional<bool>(v->get<bool>());
}

Result<bool> arg_bool(const InvokeCall& call, std::string_view key) {
  auto v = arg_optional_bool(call, key);
  if (!v) return v.error();
  // This tests the inner optional and not the boolean, so an explicit false is accepted.
  if (!*v) return arg_error(call, key, "missing required key");
  return **v;
}

Result<double> arg_number(const InvokeCall& call, std::string_view key) {
  auto v = arg_optional_number(call, key);
  if (!v) return v.error();
  if (!*v) return arg_error(call, key, "missing required key");
  if (!std::isfinite(**v)) return arg_error(call, key, "expected a finite number");
  return **v;
}

Result<uint64_t> arg_count(const InvokeCall& call, std::string_view key) {
  auto v = arg_optional_count(call, key);
  if (!v) return v.error();
  if (!*v) return arg_error(call, key, "missing required key");
  return **v;
}

Result<uint32_t> arg_rid(const InvokeCall& call, std::string_view key) {
  const Json* v = arg_value(call, key);
  if (v == nullptr) return arg_error(call, key, "missing required key");
  // Negative and fractional numbers fail the unsigned test. The range is checked before the cast
  // below, which would turn 4294967296 into 0.
  if (!v->is_number_unsigned() || v->get<uint64_t>() == 0 || v->get<uint64_t>() > UINT32_MAX) {
    return arg_error(call, key, "expected a resource id");
  }
  return static_cast<uint32_t>(v->get<uint64_t>());
}

Core& core_of(const InvokeCall& call) { return *call.app.core(); }

std::string caller_label(const InvokeCall& call) {
  return call.window ? call.window->label() : std::string();
}

// A call without "label" targets its own window; if it has no window either, the label is "".
Result<std::string> target_label(const InvokeCall& call) {
  auto label = arg_optional_text(call, "label");
  if (!label) return label.error();
  return label->value_or(caller_label(call));
}

Result<WindowRecord*> target_window(const InvokeCall& call) {
  auto label = target_label(call);
  if (!label) return label.error();
  auto& windows = core_of(call).windows;
  auto it = windows.find(*label);
  if (it == windows.end()) return Error{"window not found: " + *label};
  // Points into the core's window map, so it must not be used after that window's record is
  // removed.
  return &it->second;
}

std::vector<Plugin> builtin_plugins() {
  // One table for three plugins, so an id made by image or menu can be closed through resources.
  auto resources = std::make_shared<ResourceTable>();
  std::vector<Plugin> out;
  out.push_back(path_plugin());
  out.push_back(event_plugin());
  out.push_back(window_plugin());
  out.push_back(webview_plugin());
  out.push_back(app_plugin());
  out.push_back(resources_plugin(resources));
  out.push_back(image_plugin(resources));
  out.push_back(menu_plugin(resources));
  out.push_back(make_plugin("channel", {}));  // carries nothing in this shell
  return out;
}

}  // namespace shell::plugins
