// State shared by every handle of one shell run. Internal to the shell.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "shell/app.h"
#include "shell/context.h"
#include "shell/gobject_ptr.h"

namespace shell {

// The scheme under which the shell serves its local front end; pages served
// from it are the only local ones.
inline constexpr const char* LOCAL_SCHEME = "korvo";
inline constexpr const char* LOCAL_ORIGIN = "korvo://localhost";

struct WindowRecord {
  GtkWindow* window = nullptr;  // owned by GTK while shown
  WebKitWebView* webview = nullptr;
  std::vector<std::function<void(WindowEvent)>> listeners;
};

struct Core {
  explicit Core(AppContext ctx) : context(std::move(ctx)) {}

  AppContext context;
  SetupHook setup;
  GObjectPtr<GtkApplication> gtk_app;
  GObjectPtr<WebKitWebContext> web_context;
  GObjectPtr<GdkPixbuf> window_icon;

  // Main thread only.
  std::map<std::string, WindowRecord, std::less<>> windows;

  std::mutex state_mutex;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state;

  std::atomic<int> exit_code{0};
  std::atomic<bool> loop_ended{false};
};

// Main thread: creates the window and its webview.
Result<void> create_window(const std::shared_ptr<Core>& core, WindowConfig config);
// Main thread: registers the local scheme on the core's web context.
void register_local_scheme(const std::shared_ptr<Core>& core);

}  // namespace shell
