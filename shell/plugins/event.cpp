// The event plugin: events that pages send to every page or to one window.
#include "shell/plugins/event.h"

#include <map>
#include <utility>

#include "shell/plugins/common.h"

namespace shell::plugins {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool is_shell_event_name(std::string_view name) { return name.starts_with("korvo://"); }

namespace {

constexpr size_t MAX_LISTENERS_PER_WINDOW = 10000;

// The listeners that pages registered, by window label and id. The page-side
// handlers live in the global script; this is the shell's record of them.
struct Listeners {
  std::map<std::string, std::map<uint64_t, std::string>, std::less<>> by_window;
  uint64_t next_id = 1;
};

Result<std::string> arg_event(const InvokeCall& call) {
  auto name = arg_text(call, "event");
  if (!name) return name;
  if (!is_valid_event_name(*name)) {
    return Error{"invalid event name: it must be non-empty and hold only letters, digits and -/:_"};
  }
  return name;
}

// The event name and payload text of an emit; shell events are refused.
Result<std::pair<std::string, std::string>> arg_emit(const InvokeCall& call) {
  auto name = arg_event(call);
  if (!name) return name.error();
  if (is_shell_event_name(*name)) return Error{"events under korvo:// are sent by the shell only"};
  const Json* payload = arg_value(call, "payload");
  std::string text =
      payload == nullptr ? "null" : payload->dump(-1, ' ', false, Json::error_handler_t::replace);
  return std::pair{std::move(*name), std::move(text)};
}

}  // namespace

Plugin event_plugin() {
  auto listeners = std::make_shared<Listeners>();
  Commands commands;
  commands["listen"] = [listeners](InvokeCall& call) -> Result<Json> {
    auto name = arg_event(call);
    if (!name) return name.error();
    auto& mine = listeners->by_window[caller_label(call)];
    if (mine.size() >= MAX_LISTENERS_PER_WINDOW) return Error{"too many event listeners"};
    uint64_t id = listeners->next_id++;
    mine.emplace(id, std::move(*name));
    return Json(id);
  };
  commands["unlisten"] = [listeners](InvokeCall& call) -> Result<Json> {
    auto name = arg_event(call);
    if (!name) return name.error();
    auto id = arg_count(call, "id");
    if (!id) return id.error();
    auto it = listeners->by_window.find(caller_label(call));
    if (it != listeners->by_window.end()) {
      auto entry = it->second.find(*id);
      if (entry != it->second.end() && entry->second == *name) it->second.erase(entry);
    }
    return Json(nullptr);
  };
  commands["emit"] = [](InvokeCall& call) -> Result<Json> {
    auto event = arg_emit(call);
    if (!event) return event.error();
    emit_to_pages(core_of(call), event->first, event->second);
    return Json(nullptr);
  };
  commands["emit_to"] = [](InvokeCall& call) -> Result<Json> {
    auto target = arg_text(call, "target");
    if (!target) return target.error();
    auto event = arg_emit(call);
    if (!event) return event.error();
    auto& windows = core_of(call).windows;
    auto it = windows.find(*target);
    if (it == windows.end()) return Error{"window not found: " + *target};
    emit_to_page(it->second.webview, event->first, event->second);
    return Json(nullptr);
  };
  return make_plugin("event", std::move(commands));
}

}  // namespace shell::plugins
