// The page channel: calls from pages, checked and routed; events to pages.
#include <jsc/jsc.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "shell/core.h"
#include "shell/gobject_ptr.h"
#include "shell/main_thread.h"

namespace shell {

extern const std::string_view BRIDGE_SCRIPT;

namespace {

constexpr const char* HANDLER_NAME = "korvo";

struct BridgeData {
  std::weak_ptr<Core> core;
  std::string label;
};

struct BytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using Bytes = std::unique_ptr<GBytes, BytesUnref>;

std::string_view view_of(const Bytes& bytes) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  return {data, size};
}

// The length of a string in UTF-16 code units, read without a copy; nothing
// when it is no string.
std::optional<double> js_length(JSCValue* value) {
  if (value == nullptr || !jsc_value_is_string(value)) return std::nullopt;
  g_autoptr(JSCValue) length = jsc_value_object_get_property(value, "length");
  if (!jsc_value_is_number(length)) return std::nullopt;
  return jsc_value_to_double(length);
}

// The UTF-8 text of a string, embedded NULs included. The conversion would
// cut a string at a lone surrogate, so such a code unit becomes U+FFFD first,
// as it does in a call's JSON text.
Bytes js_text(JSCValue* value) {
  g_autoptr(JSCValue) whole = jsc_value_object_invoke_method(value, "isWellFormed", G_TYPE_NONE);
  if (jsc_value_is_boolean(whole) && jsc_value_to_boolean(whole)) {
    return Bytes(jsc_value_to_string_as_bytes(value));
  }
  g_autoptr(JSCValue) mended = jsc_value_object_invoke_method(value, "toWellFormed", G_TYPE_NONE);
  if (!jsc_value_is_string(mended)) return nullptr;
  return Bytes(jsc_value_to_string_as_bytes(mended));
}

Error too_large() {
  return Error{"invalid command call: larger than " + std::to_string(MAX_CALL_BYTES) + " bytes"};
}

// A message's strings in UTF-8: the call's text, then its long-string parts.
// Their count and sizes are checked before any of them is copied: a string
// has at least as many UTF-8 bytes as UTF-16 code units.
Result<std::vector<Bytes>> read_message(JSCValue* message) {
  const Error invalid{"invalid command call"};
  std::vector<GObjectPtr<JSCValue>> values;
  if (jsc_value_is_array(message)) {
    g_autoptr(JSCValue) length = jsc_value_object_get_property(message, "length");
    double count = jsc_value_is_number(length) ? jsc_value_to_double(length) : 0;
    if (!(count >= 1)) return invalid;
    if (count > double(MAX_CALL_PARTS + 1)) {
      return Error{"invalid command call: more than " + std::to_string(MAX_CALL_PARTS) +
                   " long-string parts"};
    }
    for (guint i = 0; i < guint(count); ++i) {
      values.push_back(
          GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property_at_index(message, i)));
    }
  } else {
    values.push_back(GObjectPtr<JSCValue>::adopt(JSC_VALUE(g_object_ref(message))));
  }
  double units = 0;
  for (const auto& value : values) {
    std::optional<double> length = js_length(value.get());
    if (!length) return invalid;
    units += *length;
  }
  if (units > double(MAX_CALL_BYTES)) return too_large();
  std::vector<Bytes> strings;
  size_t bytes = 0;
  for (const auto& value : values) {
    Bytes text = js_text(value.get());
    if (!text) return invalid;
    bytes += g_bytes_get_size(text.get());
    if (bytes > MAX_CALL_BYTES) return too_large();
    strings.push_back(std::move(text));
  }
  return strings;
}

// Whether a JSON text nests arrays and objects deeper than `limit`. Brackets
// inside strings do not count. Linear, and it recurses into nothing.
bool nests_deeper_than(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// JSON.stringify writes a lone surrogate as an escape that JSON parsers refuse;
// such a code unit (say, half of an emoji cut off by the page) becomes U+FFFD.
std::string replace_lone_surrogates(std::string_view text) {
  auto hex_at = [&](size_t i) -> int {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    int v = 0;
    for (size_t k = i + 2; k < i + 6; ++k) {
      int d = g_ascii_xdigit_value(text[k]);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] != 'u') {
      out.append(text, i, 2);  // another escape, kept whole
      ++i;
      continue;
    }
    int unit = hex_at(i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      int low = hex_at(i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.append(text, i, 12);
        i += 11;
      } else {
        out += "\\ufffd";
        i += 5;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\ufffd";
      i += 5;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<Json> parse_body(std::string_view body) {
  Json parsed = Json::parse(body, nullptr, false);
  if (parsed.is_discarded()) parsed = Json::parse(replace_lone_surrogates(body), nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

Responder make_responder(WebKitScriptMessageReply* reply, JSCContext* js) {
  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  auto deliver = [reply, js](const std::string& text) {
    JSCValue* value = jsc_value_new_string(js, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  };
  return Responder([deliver](const InvokeAnswer& answer) {
    std::string text = answer.is_ok() ? "{\"ok\":" : "{\"err\":";
    text += answer.value().dump(-1, ' ', false, Json::error_handler_t::replace);
    text += '}';
    if (on_main_thread()) {
      deliver(text);
    } else {
      post_to_main([deliver, text = std::move(text)] { deliver(text); });
    }
  });
}

CallOrigin origin_of(const weburl::Url& page) {
  if (page.scheme() == LOCAL_SCHEME) return CallOrigin{CallOrigin::Local{}};
  return CallOrigin{CallOrigin::Remote{page}};
}

// Keeps a hold on the call's answer channel, so that a call its handler
// declines can still be answered.
std::shared_ptr<Responder> share_responder(InvokeCall& call) {
  auto shared = std::make_shared<Responder>(std::move(call.responder));
  call.responder = Responder::forward_to(shared);
  return shared;
}

void route(const std::shared_ptr<Core>& core, InvokeCall call) {
  const std::string key = call.command;
  if (key.starts_with("plugin:")) {
    size_t bar = key.find('|');
    std::string name = key.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
    std::string command = bar == std::string::npos ? std::string() : key.substr(bar + 1);
    for (const Plugin& plugin : core->plugins) {
      if (plugin.name != name) continue;
      auto responder = share_responder(call);
      if (!plugin.handle(command, std::move(call))) {
        responder->answer(InvokeAnswer::err("Command " + command + " not found"));
      }
      return;
    }
    call.answer(InvokeAnswer::err("plugin " + name + " not found"));
    return;
  }
  auto responder = share_responder(call);
  if (!core->invoke_handler || !core->invoke_handler(std::move(call))) {
    responder->answer(InvokeAnswer::err("Command " + key + " not found"));
  }
}

// The call's JSON text: [command, args], or [command, args, names] when the
// arguments named are carried in the message's "parts".
struct CallText {
  std::string command;
  Json args;
  std::vector<std::string> part_names;
};

std::optional<CallText> read_call(std::string_view text) {
  std::optional<Json> body = parse_body(text);
  if (!body || !body->is_array() || body->size() < 2 || body->size() > 3 ||
      !(*body)[0].is_string()) {
    return std::nullopt;
  }
  CallText call{(*body)[0].get<std::string>(), std::move((*body)[1]), {}};
  if (body->size() == 3) {
    const Json& names = (*body)[2];
    if (!names.is_array() || names.empty()) return std::nullopt;
    for (const Json& name : names) {
      if (!name.is_string()) return std::nullopt;
      call.part_names.push_back(name.get<std::string>());
    }
  }
  return call;
}

// Puts the long string arguments, which follow the call's text, into `args`.
bool add_parts(std::span<const Bytes> parts, const std::vector<std::string>& names, Json& args) {
  if (parts.size() != names.size()) return false;
  for (size_t i = 0; i < names.size(); ++i) {
    if (args.contains(names[i])) return false;
    args[names[i]] = std::string(view_of(parts[i]));
  }
  return true;
}

void handle_message(const BridgeData* bridge, JSCValue* message, WebKitScriptMessageReply* reply) {
  auto core = bridge->core.lock();
  Responder responder = make_responder(reply, jsc_value_get_context(message));
  if (!core) return;  // the responder reports the missing answer

  // "<address>\n<document>\n<JSON text>", alone or first of an array.
  Result<std::vector<Bytes>> strings = read_message(message);
  if (!strings) {
    responder.answer(InvokeAnswer::err(strings.error().message));
    return;
  }
  std::string_view text = view_of(strings->front());
  size_t href_end = text.find('\n');
  size_t doc_end = href_end == std::string::npos ? href_end : text.find('\n', href_end + 1);
  if (doc_end == std::string::npos) {
    responder.answer(InvokeAnswer::err("invalid command call"));
    return;
  }
  std::string_view body = text.substr(doc_end + 1);
  if (nests_deeper_than(body, MAX_CALL_DEPTH)) {
    responder.answer(InvokeAnswer::err("invalid command call: nested deeper than " +
                                       std::to_string(MAX_CALL_DEPTH) + " levels"));
    return;
  }
  std::optional<CallText> call = read_call(body);
  if (!call) {
    responder.answer(InvokeAnswer::err("invalid command call"));
    return;
  }
  const std::string& command = call->command;
  Json& args = call->args;
  if (args.is_null()) args = Json::object();

  auto page = weburl::Url::parse(text.substr(0, href_end));
  std::optional<std::vector<const AccessEntry*>> granted;
  if (page) {
    granted = check_command_access(core->context.access.capabilities, command, bridge->label,
                                   bridge->label, origin_of(*page));
  }
  if (!granted) {
    responder.answer(InvokeAnswer::err("Command " + command + " not allowed by ACL"));
    return;
  }
  if (!args.is_object()) {
    responder.answer(
        InvokeAnswer::err("invalid args for command `" + command + "`: expected an object"));
    return;
  }
  if (!add_parts(std::span(*strings).subspan(1), call->part_names, args)) {
    responder.answer(InvokeAnswer::err("invalid command call"));
    return;
  }
  InvokeCall invoke{command,         std::move(args),     Window(core, bridge->label),
                    AppHandle(core), std::move(*granted), std::move(responder)};
  invoke.document = std::string(text.substr(href_end + 1, doc_end - href_end - 1));
  invoke.document_url = std::string(text.substr(0, href_end));
  strings->clear();  // the parts are in the arguments now
  route(core, std::move(invoke));
}

// Every message is answered by the shell, now or later.
gboolean on_message(WebKitUserContentManager* /*content*/, JSCValue* message,
                    WebKitScriptMessageReply* reply, gpointer data) {
  handle_message(static_cast<const BridgeData*>(data), message, reply);
  return TRUE;
}

// Forgets the listeners of the window's document once it is replaced or gone.
void forget_listeners(gpointer data) {
  auto* bridge = static_cast<BridgeData*>(data);
  if (auto core = bridge->core.lock()) core->event_listeners.erase(bridge->label);
}

void on_load_changed(WebKitWebView* /*webview*/, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) forget_listeners(data);
}

void on_webview_destroy(GtkWidget* /*webview*/, gpointer data) { forget_listeners(data); }

void delete_bridge_data(gpointer data, GClosure* /*closure*/) {
  delete static_cast<BridgeData*>(data);
}

}  // namespace

void install_bridge(const std::shared_ptr<Core>& core, WebKitUserContentManager* content,
                    const std::string& label) {
  std::string source(BRIDGE_SCRIPT);
  auto fill = [&source](std::string_view name, size_t value) {
    source.replace(source.find(name), name.size(), std::to_string(value));
  };
  fill("__MAX_CALL_BYTES__", MAX_CALL_BYTES);
  fill("__MAX_CALL_PARTS__", MAX_CALL_PARTS);
  g_autoptr(WebKitUserScript) script = webkit_user_script_new_for_world(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, BRIDGE_WORLD, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, HANDLER_NAME,
                                                                         BRIDGE_WORLD);
  std::string signal = std::string("script-message-with-reply-received::") + HANDLER_NAME;
  g_signal_connect_data(content, signal.c_str(), G_CALLBACK(on_message),
                        new BridgeData{core, label}, delete_bridge_data, GConnectFlags(0));
}

void watch_documents(const std::shared_ptr<Core>& core, WebKitWebView* webview,
                     const std::string& label) {
  auto* data = new BridgeData{core, label};
  g_signal_connect_data(webview, "load-changed", G_CALLBACK(on_load_changed), data, nullptr,
                        GConnectFlags(0));
  g_signal_connect_data(webview, "destroy", G_CALLBACK(on_webview_destroy), data,
                        delete_bridge_data, GConnectFlags(0));
}

namespace {

// Bytes that a JavaScript string literal does not take as they are: quotes,
// backslashes, controls, and the lead byte of U+2028 and U+2029.
constexpr std::array<bool, 256> SPECIAL = [] {
  std::array<bool, 256> special{};
  for (int c = 0; c < 0x20; ++c) special[c] = true;
  special['"'] = special['\\'] = special[0xE2] = true;
  return special;
}();

// Appends `text`, valid UTF-8, as the body of a double-quoted JavaScript
// string. With `json_string`, the string holds the text as a JSON string's
// body: both escapes in one pass, so that a long text is copied once.
void append_js_string(std::string& out, std::string_view text, bool json_string = false) {
  static constexpr char HEX[] = "0123456789abcdef";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t done = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = bytes[i];
    if (!SPECIAL[c]) continue;
    if (c == 0xE2) {  // U+2028 and U+2029 end a line in a script
      if (i + 2 >= text.size() || bytes[i + 1] != 0x80 || (bytes[i + 2] | 1) != 0xA9) continue;
      out.append(text, done, i - done);
      out += bytes[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
      done = i + 3;
      i += 2;
      continue;
    }
    out.append(text, done, i - done);
    done = i + 1;
    if (c >= 0x20) {
      out += json_string ? R"(\\\)" : R"(\)";
      out += char(c);
    } else {
      out += json_string ? R"(\\u00)" : R"(\u00)";
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  out.append(text, done, std::string::npos);
}

// Appends a JSON value's text as the body of a JavaScript string.
void append_js_json(std::string& out, const Json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (g_utf8_validate_len(text.data(), text.size(), nullptr)) {
      out += "\\\"";
      append_js_string(out, text, true);
      out += "\\\"";
      return;
    }
  }
  append_js_string(out, value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The start of the script that delivers an event, up to the names of the
// documents it is for: `window.__korvoEmit("<the event's JSON text>",`. It is
// made once for every window that the event goes to.
template <class Payload>
std::string event_script(std::string_view event, size_t size, const Payload& payload) {
  std::string script;
  script.reserve(size + size / 8 + event.size() + 64);
  script += "window.__korvoEmit(\"";
  append_js_string(script, "{\"event\":" + Json(event).dump() + ",\"payload\":");
  if constexpr (std::is_same_v<Payload, Json>) {
    append_js_json(script, payload);
  } else {
    append_js_string(script, payload);
  }
  script += "}\",";
  return script;
}

// The documents of a window that listen for `event`, as a JSON array.
std::optional<std::string> listening_documents(const Core& core, std::string_view label,
                                               std::string_view event) {
  auto listeners = core.event_listeners.find(label);
  if (listeners == core.event_listeners.end()) return std::nullopt;
  Json documents = Json::array();
  for (const EventListener& listener : listeners->second) {
    if (listener.event == event &&
        std::find(documents.begin(), documents.end(), listener.document) == documents.end()) {
      documents.push_back(listener.document);
    }
  }
  if (documents.empty()) return std::nullopt;
  return documents.dump();
}

// Hands `script`, completed with the names of its documents, to a window.
void deliver(const Core& core, std::string_view label, std::string script,
             std::string_view documents) {
  auto window = core.windows.find(label);
  if (window == core.windows.end()) return;
  script += documents;
  script += ')';
  webkit_web_view_evaluate_javascript(window->second.webview, script.data(),
                                      static_cast<gssize>(script.size()), BRIDGE_WORLD, nullptr,
                                      nullptr, nullptr, nullptr);
}

// Sends an event to the documents that listen for it, in the window `only` or
// in every window. `make_script` makes its script once, and only when some
// document listens.
template <class MakeScript>
void emit(Core& core, std::optional<std::string_view> only, std::string_view event,
          MakeScript make_script) {
  std::vector<std::pair<std::string_view, std::string>> targets;
  for (const auto& [label, listeners] : core.event_listeners) {
    if (only && label != *only) continue;
    if (!core.windows.contains(label)) continue;
    if (auto documents = listening_documents(core, label, event)) {
      targets.emplace_back(label, std::move(*documents));
    }
  }
  if (targets.empty()) return;
  std::string script = make_script();
  // The last window takes the script itself; the others get a copy.
  for (size_t i = 0; i + 1 < targets.size(); ++i) {
    deliver(core, targets[i].first, script, targets[i].second);
  }
  deliver(core, targets.back().first, std::move(script), targets.back().second);
}

// The script of a text payload.
auto text_script(std::string_view event, std::string_view payload) {
  return [event, payload] { return event_script(event, payload.size(), payload); };
}

// The script of a value, which is released once it is written: the script
// is then the one copy of a long payload.
auto value_script(std::string_view event, Json& payload) {
  return [event, &payload] {
    size_t size = payload.is_string() ? payload.get_ref<const std::string&>().size() : 0;
    std::string script = event_script(event, size, payload);
    payload = Json();
    return script;
  };
}

}  // namespace

void emit_to_page(Core& core, std::string_view label, std::string_view event,
                  std::string_view payload) {
  emit(core, label, event, text_script(event, payload));
}

void emit_json_to_page(Core& core, std::string_view label, std::string_view event, Json payload) {
  emit(core, label, event, value_script(event, payload));
}

void emit_to_pages(Core& core, std::string_view event, std::string_view payload) {
  emit(core, std::nullopt, event, text_script(event, payload));
}

void emit_json_to_pages(Core& core, std::string_view event, Json payload) {
  emit(core, std::nullopt, event, value_script(event, payload));
}

}  // namespace shell
