// The page channel: calls from pages, checked and routed; events to pages.
#include <jsc/jsc.h>

#include <string>
#include <utility>

#include "shell/core.h"
#include "shell/main_thread.h"

namespace shell {

extern const std::string_view BRIDGE_SCRIPT;

namespace {

constexpr const char* HANDLER_NAME = "korvo";

struct BridgeData {
  std::weak_ptr<Core> core;
  std::string label;
};

std::string js_string_property(JSCValue* object, const char* name) {
  std::string out;
  g_autoptr(JSCValue) value = jsc_value_object_get_property(object, name);
  if (value != nullptr && jsc_value_is_string(value)) {
    g_autofree char* text = jsc_value_to_string(value);
    out = text;
  }
  return out;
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

std::optional<Json> parse_body(const std::string& body) {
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
    Json wrapped;
    wrapped[answer.is_ok() ? "ok" : "err"] = answer.value();
    std::string text = wrapped.dump(-1, ' ', false, Json::error_handler_t::replace);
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

void on_message(WebKitUserContentManager* /*content*/, JSCValue* message,
                WebKitScriptMessageReply* reply, gpointer data) {
  auto* bridge = static_cast<BridgeData*>(data);
  auto core = bridge->core.lock();
  Responder responder = make_responder(reply, jsc_value_get_context(message));
  if (!core) return;  // the responder reports the missing answer

  std::string href = js_string_property(message, "href");
  std::optional<Json> body = parse_body(js_string_property(message, "body"));
  if (!body || !body->is_array() || body->size() != 2 || !(*body)[0].is_string()) {
    responder.answer(InvokeAnswer::err("invalid command call"));
    return;
  }
  std::string command = (*body)[0].get<std::string>();
  Json args = std::move((*body)[1]);
  if (args.is_null()) args = Json::object();

  auto page = weburl::Url::parse(href);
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
  route(core, InvokeCall{command, std::move(args), Window(core, bridge->label), AppHandle(core),
                         std::move(*granted), std::move(responder), std::move(href)});
}

}  // namespace

void install_bridge(const std::shared_ptr<Core>& core, WebKitUserContentManager* content,
                    const std::string& label) {
  std::string source(BRIDGE_SCRIPT);
  g_autoptr(WebKitUserScript) script = webkit_user_script_new_for_world(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, BRIDGE_WORLD, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, HANDLER_NAME,
                                                                         BRIDGE_WORLD);
  std::string signal = std::string("script-message-with-reply-received::") + HANDLER_NAME;
  g_signal_connect_data(
      content, signal.c_str(), G_CALLBACK(on_message), new BridgeData{core, label},
      [](gpointer data, GClosure*) { delete static_cast<BridgeData*>(data); }, GConnectFlags(0));
}

void emit_to_page(WebKitWebView* webview, std::string_view event, std::string_view payload) {
  std::string detail = "{\"event\":" + Json(event).dump() + ",\"payload\":";
  detail += payload;
  detail += '}';
  std::string script = "window.__korvoEmit(" +
                       Json(detail).dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
  webkit_web_view_evaluate_javascript(webview, script.c_str(), static_cast<gssize>(script.size()),
                                      BRIDGE_WORLD, nullptr, nullptr, nullptr, nullptr);
}

void emit_to_pages(Core& core, std::string_view event, std::string_view payload) {
  for (auto& [label, record] : core.windows) emit_to_page(record.webview, event, payload);
}

}  // namespace shell
