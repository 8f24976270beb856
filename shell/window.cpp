#include "shell/window.h"

#include <algorithm>
#include <tuple>
#include <type_traits>
#include <utility>

#include "shell/core.h"
#include "shell/main_thread.h"

namespace shell {

namespace {

Error window_gone(const std::string& label) { return Error{"window not found: " + label}; }

WindowRecord* find_record(Core& core, const std::string& label) {
  auto it = core.windows.find(label);
  return it == core.windows.end() ? nullptr : &it->second;
}

void notify_listeners(Core& core, const std::string& label, WindowEvent event) {
  if (WindowRecord* record = find_record(core, label)) {
    auto listeners = record->listeners;  // a listener may add or remove others
    for (auto& fn : listeners) fn(event);
  }
}

struct Signals {
  std::weak_ptr<Core> core;
  std::string label;
};

void on_focus_changed(GObject* object, GParamSpec* /*pspec*/, gpointer data) {
  auto* signals = static_cast<Signals*>(data);
  auto core = signals->core.lock();
  if (!core) return;
  bool active = gtk_window_is_active(GTK_WINDOW(object)) != 0;
  notify_listeners(*core, signals->label, active ? WindowEvent::Focused : WindowEvent::Unfocused);
}

void on_destroy(GtkWidget* /*widget*/, gpointer data) {
  auto* signals = static_cast<Signals*>(data);
  auto core = signals->core.lock();
  if (!core) return;
  notify_listeners(*core, signals->label, WindowEvent::Destroyed);
  core->windows.erase(signals->label);
}

// Centres the framed window on the work area of its monitor.
Result<void> center_now(WindowRecord& record) {
  GtkWindow* w = record.window;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w));
  GdkMonitor* monitor = native != nullptr ? gdk_display_get_monitor_at_window(display, native)
                                          : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return Error{"no monitor to centre the window on"};
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0;
  int height = 0;
  gtk_window_get_size(w, &width, &height);
  if (native != nullptr) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(native, &frame);
    width += std::max(0, frame.width - gdk_window_get_width(native));
    height += std::max(0, frame.height - gdk_window_get_height(native));
  }
  gtk_window_move(w, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  return {};
}

gboolean on_configure(GtkWidget* /*widget*/, GdkEventConfigure* event, gpointer data) {
  auto* signals = static_cast<Signals*>(data);
  auto core = signals->core.lock();
  if (!core) return FALSE;
  WindowRecord* record = find_record(*core, signals->label);
  if (record != nullptr && record->center_pending && record->requested_size &&
      *record->requested_size == std::pair(event->width, event->height)) {
    record->center_pending = false;
    (void)center_now(*record);
  }
  return FALSE;
}

// Runs `fn` on the main thread with the window's record; fails once the window is gone.
template <class F>
auto with_record(Core& core, const std::string& label, F fn) {
  return call_on_main([&]() -> std::invoke_result_t<F, WindowRecord&> {
    WindowRecord* record = find_record(core, label);
    if (record == nullptr) return window_gone(label);
    return fn(*record);
  });
}

}  // namespace

Result<void> create_window(const std::shared_ptr<Core>& core, WindowConfig config) {
  if (core->windows.contains(config.label)) {
    return Error{"a window with the label `" + config.label + "` already exists"};
  }

  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  auto add_script = [&](std::string_view source) {
    std::string text(source);
    g_autoptr(WebKitUserScript) script =
        webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
  };
  if (core->context.config.global_script_object) {
    for (std::string_view script : core->context.global_scripts) add_script(script);
  }
  for (const std::string& script : config.init_scripts) add_script(script);
  install_bridge(core, content, config.label);

  auto* webview =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core->web_context.get(),
                                   "user-content-manager", content, nullptr));
  watch_documents(core, webview, config.label);
  // A page that is left ends: no page comes back from a cache with the state,
  // the listens above all, of a document the shell has already forgotten.
  webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(webview), FALSE);

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_application(window, core->gtk_app.get());
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(config.width),
                              static_cast<int>(config.height));
  if (config.min_width || config.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(config.min_width.value_or(0));
    hints.min_height = static_cast<int>(config.min_height.value_or(0));
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window, config.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window, config.decorated ? TRUE : FALSE);
  gtk_window_set_focus_on_map(window, config.focused ? TRUE : FALSE);
  if (core->window_icon) gtk_window_set_icon(window, core->window_icon.get());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(webview));

  core->windows.emplace(config.label, WindowRecord{window, webview, {}, std::nullopt});
  auto* signals = new Signals{core, config.label};
  g_signal_connect_data(window, "notify::is-active", G_CALLBACK(on_focus_changed), signals, nullptr,
                        GConnectFlags(0));
  g_signal_connect_data(window, "configure-event", G_CALLBACK(on_configure), signals, nullptr,
                        GConnectFlags(0));
  g_signal_connect_data(
      window, "destroy", G_CALLBACK(on_destroy), signals,
      [](gpointer data, GClosure*) { delete static_cast<Signals*>(data); }, GConnectFlags(0));

  if (config.maximized) gtk_window_maximize(window);
  if (const auto* external = std::get_if<WindowConfig::External>(&config.content)) {
    webkit_web_view_load_uri(webview, external->url.c_str());
  } else {
    const auto& local = std::get<WindowConfig::Local>(config.content);
    std::string url = std::string(LOCAL_ORIGIN) + "/" + local.path;
    webkit_web_view_load_uri(webview, url.c_str());
  }
  if (config.visible) {
    gtk_widget_show_all(GTK_WIDGET(window));
    if (config.focused) {
      gtk_widget_grab_focus(GTK_WIDGET(webview));
      gtk_window_present(window);
    }
  }
  return {};
}

Window::Window(std::shared_ptr<Core> core, std::string label)
    : core_(std::move(core)), label_(std::move(label)) {}

Result<void> Window::with_window(std::function<void(GtkWindow*)> op) const {
  return with_record(*core_, label_, [&](WindowRecord& record) -> Result<void> {
    op(record.window);
    return {};
  });
}

Result<void> Window::show() const {
  return with_window([](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
}

Result<void> Window::set_focus() const {
  return with_window([](GtkWindow* w) { gtk_window_present(w); });
}

Result<void> Window::close() const {
  return with_window([](GtkWindow* w) { gtk_window_close(w); });
}

Result<void> Window::maximize() const {
  return with_window([](GtkWindow* w) { gtk_window_maximize(w); });
}

Result<void> Window::unmaximize() const {
  return with_window([](GtkWindow* w) { gtk_window_unmaximize(w); });
}

Result<void> Window::set_fullscreen(bool on) const {
  return with_window([on](GtkWindow* w) {
    if (on) {
      gtk_window_fullscreen(w);
    } else {
      gtk_window_unfullscreen(w);
    }
  });
}

Result<void> Window::set_decorations(bool on) const {
  return with_window([on](GtkWindow* w) { gtk_window_set_decorated(w, on ? TRUE : FALSE); });
}

Result<void> Window::set_size(double width, double height) const {
  return with_record(*core_, label_, [&](WindowRecord& record) -> Result<void> {
    record.requested_size = {static_cast<int>(width), static_cast<int>(height)};
    gtk_window_resize(record.window, record.requested_size->first, record.requested_size->second);
    return {};
  });
}

Result<void> Window::center() const {
  return with_record(*core_, label_, [](WindowRecord& record) -> Result<void> {
    int width = 0;
    int height = 0;
    gtk_window_get_size(record.window, &width, &height);
    if (record.requested_size && *record.requested_size != std::pair(width, height)) {
      record.center_pending = true;  // done by on_configure once the size is applied
      return {};
    }
    return center_now(record);
  });
}

Result<std::string> Window::url() const {
  return with_record(*core_, label_, [](WindowRecord& record) -> Result<std::string> {
    const char* uri = webkit_web_view_get_uri(record.webview);
    if (uri == nullptr) return Error{"the webview has no address"};
    return std::string(uri);
  });
}

Result<void> Window::navigate(const std::string& url) const {
  return with_record(*core_, label_, [&](WindowRecord& record) -> Result<void> {
    webkit_web_view_load_uri(record.webview, url.c_str());
    return {};
  });
}

Result<void> Window::run_with_webview(std::function<void(WebKitWebView*)> fn) const {
  auto run = [core = core_, label = label_, fn = std::move(fn)] {
    if (WindowRecord* record = find_record(*core, label)) {
      GObjectPtr<WebKitWebView> view = GObjectPtr<WebKitWebView>::retain(record->webview);
      fn(view.get());
    }
  };
  if (core_->loop_ended) return Error{"the event loop is gone"};
  post_to_main(std::move(run));
  return {};
}

Result<void> Window::on_event(std::function<void(WindowEvent)> fn) const {
  return with_record(*core_, label_, [&](WindowRecord& record) -> Result<void> {
    record.listeners.push_back(std::move(fn));
    return {};
  });
}

}  // namespace shell
