// The webview plugin: the shell's webviews, where they sit in their windows,
// and the inspector when developer extras are on.
#include <webkit2/webkit2.h>

#include <utility>

#include "shell/plugins/common.h"

namespace shell::plugins {

namespace {

// A command reading the webview of the window named by "label", else the caller's.
Command on_webview(std::function<Result<Json>(WebKitWebView*)> fn) {
  return [fn = std::move(fn)](InvokeCall& call) -> Result<Json> {
    auto record = target_window(call);
    if (!record) return record.error();
    return fn((*record)->webview);
  };
}

}  // namespace

Plugin webview_plugin() {
  Commands commands;
  commands["get_all_webviews"] = [](InvokeCall& call) -> Result<Json> {
    Json out = Json::array();
    for (const auto& [label, record] : core_of(call).windows) {
      out.push_back(Json{{"label", label}, {"windowLabel", label}});
    }
    return out;
  };
  // The allocation within the window, in physical pixels.
  commands["webview_position"] = on_webview([](WebKitWebView* view) -> Result<Json> {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(view), &a);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view));
    return Json{{"x", a.x * scale}, {"y", a.y * scale}};
  });
  commands["webview_size"] = on_webview([](WebKitWebView* view) -> Result<Json> {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(view), &a);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view));
    return Json{{"width", a.width * scale}, {"height", a.height * scale}};
  });
  commands["internal_toggle_devtools"] = on_webview([](WebKitWebView* view) -> Result<Json> {
    if (webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view)) == 0) {
      return Error{"devtools are not enabled"};
    }
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
      webkit_web_inspector_close(inspector);
    } else {
      webkit_web_inspector_show(inspector);
    }
    return Json(nullptr);
  });
  return make_plugin("webview", std::move(commands));
}

}  // namespace shell::plugins
