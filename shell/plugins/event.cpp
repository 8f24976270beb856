// The event plugin: the listens of documents, and events that pages send to
// every listening document or to those of one window.
#include "shell/plugins/event.h"

#include <string>
#include <utility>

#include "shell/plugins/common.h"

namespace shell::plugins {

// Lets pages listen for events and send them, keeping the listens in the core's event_listeners
// under the caller's window label. The commands read the event name through arg_event; the two
// emits go through arg_emit, which also refuses the shell's own names. Delivery is left to
// emit_json_to_pages and emit_json_to_page. Removing a listen takes the same id, event name and
// document that it was stored with.
bool is_valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > MAX_EVENT_NAME_LEN) return false;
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

Result<std::string> arg_event(const InvokeCall& call) {
  auto name = arg_text_view(call, "event");
  if (!name) return name.error();
  // Length is tested first so that a long name gets its own message: 256 bytes go on, 257 stop
  // here.
  if (name->size() > MAX_EVENT_NAME_LEN) {
    return Error{"invalid event name: longer than " + std::to_string(MAX_EVENT_NAME_LEN) +
                 " bytes"};
  }
  if (!is_valid_event_name(*name)) {
    return Error{"invalid event name: it must be non-empty and hold only letters, digits and -/:_"};
  }
  return std::string(*name);
}

// The event name of an emit; shell events are refused.
Result<std::string> arg_emit(const InvokeCall& call) {
  auto name = arg_event(call);
  if (!name) return name;
  if (is_shell_event_name(*name)) return Error{"events under korvo:// are sent by the shell only"};
  return name;
}

// The payload of an emit; null when not given.
Json arg_payload(InvokeCall& call) {
  // Moves the payload out of the call's arguments, so it can be read only once per call.
  auto payload = call.args.find("payload");
  return payload == call.args.end() ? Json() : std::move(*payload);
}

}  // namespace

// A listen holds for the calling document only (see emit_to_page).
Plugin event_plugin() {
  // One counter for all windows, held by the listen command, so ids differ across windows too.
  auto next_id = std::make_shared<uint64_t>(1);
  Commands commands;
  commands["listen"] = [next_id](InvokeCall& call) -> Result<Json> {
    auto name = arg_event(call);
    if (!name) return name.error();
    auto& mine = core_of(call).event_listeners[caller_label(call)];
    // The limit counts what is stored for the label, whichever document added it: with 9999 stored
    // one more fits, with 10000 none does.
    if (mine.size() >= MAX_LISTENERS_PER_WINDOW) return Error{"too many event listeners"};
    uint64_t id = (*next_id)++;
    mine.push_back(EventListener{id, std::move(*name), call.document});
    return Json(id);
  };
  commands["unlisten"] = [](InvokeCall& call) -> Result<Json> {
    auto name = arg_event(call);
    if (!name) return name.error();
    auto id = arg_count(call, "id");
    if (!id) return id.error();
    auto& listeners = core_of(call).event_listeners;
    auto it = listeners.find(caller_label(call));
    if (it != listeners.end()) {
      // An id that matches nothing, or belongs to another document, removes nothing and still
      // answers null.
      std::erase_if(it->second, [&](const EventListener& l) {
        return l.id == *id && l.event == *name && l.document == call.document;
      });
    }
    return Json(nullptr);
  };
  commands["emit"] = [](InvokeCall& call) -> Result<Json> {
    auto event = arg_emit(call);
    if (!event) return event.error();
    emit_json_to_pages(core_of(call), *event, arg_payload(call));
    return Json(nullptr);
  };
  commands["emit_to"] = [](InvokeCall& call) -> Result<Json> {
    auto target = arg_text(call, "target");
    if (!target) return target.error();
    auto event = arg_emit(call);
    if (!event) return event.error();
    Core& core = core_of(call);
    if (!core.windows.contains(*target)) return Error{"window not found: " + *target};
    emit_json_to_page(core, *target, *event, arg_payload(call));
    return Json(nullptr);
  };
  return make_plugin("event", std::move(commands));
}

}  // namespace shell::plugins
