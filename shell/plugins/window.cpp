// The window plugin: what a page may read of the shell's windows, in physical
// pixels, and the maximise toggle of the window's own title bar.
#include <gtk/gtk.h>

#include <cctype>
#include <string>
#include <utility>

#include "shell/plugins/common.h"

namespace shell::plugins {

namespace {

using Getter = std::function<Result<Json>(GtkWindow* window)>;

// A command reading the window named by "label", else the caller's window.
Command on_window(Getter fn) {
  return [fn = std::move(fn)](InvokeCall& call) -> Result<Json> {
    auto record = target_window(call);
    if (!record) return record.error();
    return fn((*record)->window);
  };
}

Command flag(std::function<bool(GtkWindow*)> fn) {
  return on_window([fn = std::move(fn)](GtkWindow* w) -> Result<Json> { return Json(fn(w)); });
}

GdkWindowState state_of(GtkWindow* w) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w));
  return native != nullptr ? gdk_window_get_state(native) : GdkWindowState(0);
}

Command state_flag(GdkWindowState bit) {
  return flag([bit](GtkWindow* w) { return (state_of(w) & bit) != 0; });
}

int scale_of(GtkWindow* w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w)); }

Json point(int x, int y, int scale) { return Json{{"x", x * scale}, {"y", y * scale}}; }
Json size(int width, int height, int scale) {
  return Json{{"width", width * scale}, {"height", height * scale}};
}

// The window's frame, decorations included, in logical pixels.
GdkRectangle frame_of(GtkWindow* w) {
  GdkRectangle r{};
  if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w))) {
    gdk_window_get_frame_extents(native, &r);
  } else {
    gtk_window_get_position(w, &r.x, &r.y);
    gtk_window_get_size(w, &r.width, &r.height);
  }
  return r;
}

Json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return nullptr;
  GdkRectangle g;
  gdk_monitor_get_geometry(monitor, &g);
  int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return Json{{"name", model != nullptr ? Json(model) : Json(nullptr)},
              {"position", point(g.x, g.y, scale)},
              {"size", size(g.width, g.height, scale)},
              {"scaleFactor", scale}};
}

GdkDisplay* display_of(GtkWindow* w) { return gtk_widget_get_display(GTK_WIDGET(w)); }

bool is_dark_theme(GtkWindow* w) {
  GtkSettings* settings = gtk_settings_get_for_screen(gtk_window_get_screen(w));
  if (settings == nullptr) return false;
  gboolean prefer_dark = FALSE;
  g_autofree gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme, nullptr);
  std::string name = theme != nullptr ? theme : "";
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return prefer_dark != FALSE || name.ends_with("-dark") || name.ends_with(":dark");
}

Command mobile_only(std::string command) {
  return [command = std::move(command)](InvokeCall&) -> Result<Json> {
    return Error{command + " is only available on mobile platforms"};
  };
}

}  // namespace

Plugin window_plugin() {
  Commands c;
  c["get_all_windows"] = [](InvokeCall& call) -> Result<Json> {
    Json labels = Json::array();
    for (const auto& [label, record] : core_of(call).windows) labels.push_back(label);
    return labels;
  };
  c["scale_factor"] = on_window([](GtkWindow* w) -> Result<Json> { return Json(scale_of(w)); });
  c["inner_position"] = on_window([](GtkWindow* w) -> Result<Json> {
    int x = 0;
    int y = 0;
    if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w))) {
      gdk_window_get_origin(native, &x, &y);
    } else {
      gtk_window_get_position(w, &x, &y);
    }
    return point(x, y, scale_of(w));
  });
  c["outer_position"] = on_window([](GtkWindow* w) -> Result<Json> {
    GdkRectangle r = frame_of(w);
    return point(r.x, r.y, scale_of(w));
  });
  c["inner_size"] = on_window([](GtkWindow* w) -> Result<Json> {
    int width = 0;
    int height = 0;
    gtk_window_get_size(w, &width, &height);
    return size(width, height, scale_of(w));
  });
  c["outer_size"] = on_window([](GtkWindow* w) -> Result<Json> {
    GdkRectangle r = frame_of(w);
    return size(r.width, r.height, scale_of(w));
  });
  c["is_fullscreen"] = state_flag(GDK_WINDOW_STATE_FULLSCREEN);
  c["is_minimized"] = state_flag(GDK_WINDOW_STATE_ICONIFIED);
  c["is_maximized"] = flag([](GtkWindow* w) { return gtk_window_is_maximized(w) != 0; });
  c["is_focused"] = flag([](GtkWindow* w) { return gtk_window_is_active(w) != 0; });
  c["is_decorated"] = flag([](GtkWindow* w) { return gtk_window_get_decorated(w) != 0; });
  c["is_resizable"] = flag([](GtkWindow* w) { return gtk_window_get_resizable(w) != 0; });
  // GTK maximises exactly the resizable windows and lets every window be minimised.
  c["is_maximizable"] = flag([](GtkWindow* w) { return gtk_window_get_resizable(w) != 0; });
  c["is_minimizable"] = flag([](GtkWindow*) { return true; });
  c["is_closable"] = flag([](GtkWindow* w) { return gtk_window_get_deletable(w) != 0; });
  c["is_visible"] = flag([](GtkWindow* w) { return gtk_widget_get_visible(GTK_WIDGET(w)) != 0; });
  c["is_enabled"] = flag([](GtkWindow* w) { return gtk_widget_get_sensitive(GTK_WIDGET(w)) != 0; });
  c["is_always_on_top"] = state_flag(GDK_WINDOW_STATE_ABOVE);
  c["title"] = on_window([](GtkWindow* w) -> Result<Json> {
    const char* title = gtk_window_get_title(w);
    return Json(title != nullptr ? title : "");
  });
  c["current_monitor"] = on_window([](GtkWindow* w) -> Result<Json> {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w));
    return monitor_json(native != nullptr ? gdk_display_get_monitor_at_window(display_of(w), native)
                                          : gdk_display_get_primary_monitor(display_of(w)));
  });
  c["primary_monitor"] = on_window([](GtkWindow* w) -> Result<Json> {
    return monitor_json(gdk_display_get_primary_monitor(display_of(w)));
  });
  c["available_monitors"] = on_window([](GtkWindow* w) -> Result<Json> {
    Json out = Json::array();
    GdkDisplay* display = display_of(w);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      out.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    }
    return out;
  });
  c["monitor_from_point"] = [](InvokeCall& call) -> Result<Json> {
    auto record = target_window(call);
    if (!record) return record.error();
    auto x = arg_number(call, "x");
    if (!x) return x.error();
    auto y = arg_number(call, "y");
    if (!y) return y.error();
    GdkDisplay* display = display_of((*record)->window);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      GdkRectangle g;
      gdk_monitor_get_geometry(monitor, &g);
      double s = gdk_monitor_get_scale_factor(monitor);
      if (*x >= g.x * s && *x < (g.x + g.width) * s && *y >= g.y * s && *y < (g.y + g.height) * s) {
        return monitor_json(monitor);
      }
    }
    return Json(nullptr);
  };
  c["cursor_position"] = on_window([](GtkWindow* w) -> Result<Json> {
    GdkSeat* seat = gdk_display_get_default_seat(display_of(w));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return Error{"there is no pointer"};
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return point(x, y, scale_of(w));
  });
  c["theme"] = on_window(
      [](GtkWindow* w) -> Result<Json> { return Json(is_dark_theme(w) ? "dark" : "light"); });
  c["activity_name"] = mobile_only("activity_name");
  c["scene_identifier"] = mobile_only("scene_identifier");
  c["internal_toggle_maximize"] = on_window([](GtkWindow* w) -> Result<Json> {
    if (gtk_window_get_resizable(w) == 0) return Json(nullptr);
    if (gtk_window_is_maximized(w) != 0) {
      gtk_window_unmaximize(w);
    } else {
      gtk_window_maximize(w);
    }
    return Json(nullptr);
  });
  return make_plugin("window", std::move(c));
}

}  // namespace shell::plugins
