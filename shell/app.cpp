/*
 * Builds the application from the caller's hooks, runs the GTK loop and implements the handle
 * through which other code reaches it. build fills one Core that the runtime and its handles
 * share; run then blocks in the loop, where the first activation calls the setup hook. Handle
 * methods that touch windows, pages or the loop pass their work to the main thread, while managed
 * state sits behind a mutex. Once the loop has returned, loop_ended makes request_exit and emit
 * refuse.
 */
#include "shell/app.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <utility>

#include "shell/core.h"
#include "shell/fatal.h"
#include "shell/invoke.h"
#include "shell/main_thread.h"
#include "shell/plugins/plugins.h"

namespace shell {

namespace {

// Browsing data lives in per-user folders named after the identifier, so a
// user stays signed in from one run to the next; without folders it stays in
// memory.
GObjectPtr<WebKitWebContext> make_web_context(const BrowsingFolders& folders) {
  g_autoptr(WebKitWebsiteDataManager) manager = nullptr;
  if (folders.ephemeral()) {
    manager = webkit_website_data_manager_new_ephemeral();
  } else {
    manager = webkit_website_data_manager_new("base-data-directory", folders.data_dir().c_str(),
                                              "base-cache-directory", folders.cache_dir().c_str(),
                                              nullptr);
    // Cookies get a path of their own because a process with a private folder pair still uses the
    // shared cookie database.
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(manager), folders.cookie_file().c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  auto context = GObjectPtr<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(manager));
  return context;
}

GObjectPtr<GdkPixbuf> make_icon(const Icon& icon) {
  // Four bytes per pixel: a 32 by 32 icon needs exactly 4096, or the pixbuf would read past the
  // data. An empty 0 by 0 icon passes that test, so the width is tested too.
  if (icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4 || icon.width <= 0) {
    return {};
  }
  // The pixels are static data; the pixbuf refers to them in place.
  return GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
      reinterpret_cast<const guchar*>(icon.rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
      icon.height, icon.width * 4, nullptr, nullptr));
}

void on_activate(GApplication* /*app*/, gpointer data) {
  auto* core = static_cast<std::shared_ptr<Core>*>(data);
  if (!(*core)->setup) return;
  AppHandle handle(*core);
  // The hook is taken out of Core before it runs, so a later activation returns at the test above
  // instead of setting up twice.
  SetupHook setup = std::exchange((*core)->setup, nullptr);
  if (Result<void> r = setup(handle); !r) fatal("Failed to setup app: " + r.error().message);
}

}  // namespace

Result<Window> AppHandle::build_window(WindowConfig config) const {
  // Copied first, since the lambda moves config away and the label is still needed for the
  // returned handle.
  std::string label = config.label;
  Result<void> built =
      call_on_main([&]() -> Result<void> { return create_window(core_, std::move(config)); });
  if (!built) return built.error();
  return Window(core_, std::move(label));
}

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  bool found = call_on_main([&] { return core_->windows.contains(label); });
  if (!found) return std::nullopt;
  return Window(core_, std::string(label));
}

bool AppHandle::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
  std::lock_guard lock(core_->state_mutex);
  // emplace leaves an existing value alone, so a pointer that state_erased gave out earlier is not
  // invalidated by a second registration.
  return core_->state.emplace(type, std::move(value)).second;
}

void* AppHandle::state_erased(std::type_index type) const {
  std::lock_guard lock(core_->state_mutex);
  auto it = core_->state.find(type);
  // The mutex covers the lookup only. The pointer stays good while Core holds the value, but
  // access to the value itself is not synchronised here.
  return it == core_->state.end() ? nullptr : it->second.get();
}

bool AppHandle::request_exit(int code) const {
  if (core_->loop_ended) return false;
  post_to_main([core = core_, code] {
    // Stored before the quit, so run finds the code once the loop returns.
    core->exit_code = code;
    g_application_quit(G_APPLICATION(core->gtk_app.get()));
  });
  return true;
}

const AppContext& AppHandle::context() const { return core_->context; }

Result<void> AppHandle::emit(std::string_view event, std::string payload) const {
  if (core_->loop_ended) return Error{"the event loop is gone"};
  post_to_main([core = core_, name = std::string(event), payload = std::move(payload)] {
    emit_to_pages(*core, name, payload);
  });
  return {};
}

AsyncRuntime& AppHandle::runtime() const {
  std::call_once(core_->runtime_once, [&] { core_->runtime = std::make_unique<AsyncRuntime>(); });
  return *core_->runtime;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Result<Runtime> Builder::build(AppContext context) {
  // Tested before the hooks are moved out, so a build that fails here leaves them in the builder.
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    return Error{"failed to initialize GTK: no display could be opened"};
  }
  auto core = std::make_shared<Core>(std::move(context));
  core->setup = std::move(setup_);
  core->invoke_handler = std::move(invoke_handler_);
  core->plugins = plugins::builtin_plugins();
  const AppConfig& config = core->context.config;
  // Without an application id there is no name to be unique under, so each process runs as its own
  // instance.
  const char* app_id = config.identifier_as_desktop_app_id ? config.identifier.c_str() : nullptr;
  core->gtk_app = GObjectPtr<GtkApplication>::adopt(gtk_application_new(
      app_id, app_id != nullptr ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE));
  // Claimed before the web context, which takes its paths from the result; Core keeps the object
  // and with it the folder lock.
  core->browsing_folders = BrowsingFolders::claim(config.identifier);
  core->web_context = make_web_context(core->browsing_folders);
  core->window_icon = make_icon(core->context.default_window_icon);
  register_local_scheme(core);
  return Runtime(std::move(core));
}

int Runtime::run() {
  // The handler data lives on this stack frame for the whole loop.
  std::shared_ptr<Core> core = core_;
  gulong id = g_signal_connect(core->gtk_app.get(), "activate", G_CALLBACK(on_activate), &core);
  int status = g_application_run(G_APPLICATION(core->gtk_app.get()), 0, nullptr);
  // Handles can keep the application alive after this frame is gone, so the handler must not keep
  // its pointer to the local core.
  g_signal_handler_disconnect(core->gtk_app.get(), id);
  core->loop_ended = true;
  // A failure status from GTK wins; after request_exit(3) and a normal end, status is 0 and 3 is
  // returned.
  return status != 0 ? status : core->exit_code.load();
}

}  // namespace shell
