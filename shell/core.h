// State shared by every handle of one shell run. Internal to the shell.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shell/app.h"
#include "shell/async.h"
#include "shell/browsing_folders.h"
#include "shell/context.h"
#include "shell/gobject_ptr.h"
#include "shell/invoke.h"

namespace shell {

// The scheme under which the shell serves its local front end; pages served
// from it are the only local ones.
inline constexpr const char* LOCAL_SCHEME = "korvo";
inline constexpr const char* LOCAL_ORIGIN = "korvo://localhost";
// The script world of the page channel, out of page scripts' reach.
inline constexpr const char* BRIDGE_WORLD = "korvo-bridge";
// A page's call whose JSON nests arrays and objects deeper than this is
// refused before it is parsed: the JSON library writes and copies values
// recursively. Real arguments stay far below it.
inline constexpr size_t MAX_CALL_DEPTH = 512;
// The largest call a page may send, in UTF-8 bytes: the posted text (the
// page's address, its document's name and the call's JSON) and its long-string
// parts together. Far above the largest real call, an update chunk of a few
// MiB; checked before anything of the call is copied or parsed.
inline constexpr size_t MAX_CALL_BYTES = size_t{64} << 20;
// The most long-string parts of one call: as many strings of the length from
// which the global object sends them apart (64 Ki) as fit in MAX_CALL_BYTES.
inline constexpr size_t MAX_CALL_PARTS = MAX_CALL_BYTES >> 16;

// A page's admitted listen for an event, good for the document that made it.
struct EventListener {
  uint64_t id = 0;
  std::string event;
  std::string document;
};

struct WindowRecord {
  GtkWindow* window = nullptr;  // owned by GTK while shown
  WebKitWebView* webview = nullptr;
  std::vector<std::function<void(WindowEvent)>> listeners;
  // The last size asked for: GTK reports a new size only once the window
  // manager has applied it, and centring must not wait for that.
  std::optional<std::pair<int, int>> requested_size;
  // Centring waits for the window manager to apply the requested size.
  bool center_pending = false;
};

// A built-in plugin: takes the calls of "plugin:<name>|<command>" keys.
struct Plugin {
  std::string name;
  // False when the plugin has no such command.
  std::function<bool(std::string_view command, InvokeCall&& call)> handle;
};

struct Core {
  explicit Core(AppContext ctx) : context(std::move(ctx)) {}

  AppContext context;
  SetupHook setup;
  InvokeHandler invoke_handler;
  std::vector<Plugin> plugins;

  std::once_flag runtime_once;
  std::unique_ptr<AsyncRuntime> runtime;
  GObjectPtr<GtkApplication> gtk_app;
  BrowsingFolders browsing_folders;  // outlives the web context that uses them
  GObjectPtr<WebKitWebContext> web_context;
  GObjectPtr<GdkPixbuf> window_icon;

  // Main thread only.
  std::map<std::string, WindowRecord, std::less<>> windows;
  // By window label; a window's are dropped when its webview commits another
  // document or goes away. Main thread only.
  std::map<std::string, std::vector<EventListener>, std::less<>> event_listeners;

  std::mutex state_mutex;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state;

  std::atomic<int> exit_code{0};
  std::atomic<bool> loop_ended{false};
};

// Main thread: creates the window and its webview.
Result<void> create_window(const std::shared_ptr<Core>& core, WindowConfig config);
// Main thread: registers the local scheme on the core's web context.
void register_local_scheme(const std::shared_ptr<Core>& core);
// Main thread: adds the page channel to a new webview's content manager.
void install_bridge(const std::shared_ptr<Core>& core, WebKitUserContentManager* content,
                    const std::string& label);
// Main thread: forgets a window's event listeners whenever its webview
// commits a document, and when the webview goes away.
void watch_documents(const std::shared_ptr<Core>& core, WebKitWebView* webview,
                     const std::string& label);
// Main thread: delivers an event, `payload` a JSON text, to every document of
// every window that listens for it.
void emit_to_pages(Core& core, std::string_view event, std::string_view payload);
// Main thread: the same for the documents of one window.
void emit_to_page(Core& core, std::string_view label, std::string_view event,
                  std::string_view payload);
// The same with a JSON value, whose text is written straight into the event;
// the value is released as soon as it is.
void emit_json_to_pages(Core& core, std::string_view event, Json payload);
void emit_json_to_page(Core& core, std::string_view label, std::string_view event, Json payload);

}  // namespace shell
