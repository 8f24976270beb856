/*
 * Builds the main window and attaches what depends on it: the page script, the media and
 * permission hooks and, when shared sign-in is on, the sign-out handling. The handoff may change
 * the address that is loaded first, but the script, the permission host and the sign-out code all
 * keep the original start address. The window has to exist before the hooks can be queued on it.
 */
#include "src/main/startup/setup.h"

#include <weburl/url.h>

#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "shell/fatal.h"
#include "src/main/startup/init_script.h"
#include "src/main/startup/locale.h"
#include "src/main/update/update.h"
#include "src/main/webview_hooks/webview_hooks.h"
#include "src/signin/handoff.h"
#include "src/signin/switch.h"
#include "src/signin/watcher.h"

namespace korvo {

namespace {

bool begins_with_http(std::string_view address) { return address.starts_with("http"); }

}  // namespace

shell::Result<void> setup_main_window(shell::AppHandle& app, std::string title,
                                      std::string start_address) {
  // Put in place before the window is built, so it is there before any page of that window runs.
  app.manage<DownloadState>();
  std::string first_address = signin::StartupHandoff(start_address);

  shell::WindowConfig config;
  config.label = MAIN_WINDOW_LABEL;
  if (begins_with_http(first_address)) {
    auto parsed = weburl::Url::parse(first_address);
    // An unusable web address ends the program, whereas a window that cannot be built is reported
    // to the caller.
    if (!parsed) shell::fatal("invalid start address: " + parsed.error().reason);
    config.content = shell::WindowConfig::External{std::string(parsed->href())};
  } else {
    config.content = shell::WindowConfig::Local{"index.html"};
  }
  config.title = std::move(title);
  config.width = MAIN_WINDOW_WIDTH;
  config.height = MAIN_WINDOW_HEIGHT;
  config.min_width = MAIN_WINDOW_MIN_WIDTH;
  config.min_height = MAIN_WINDOW_MIN_HEIGHT;
  config.maximized = true;
  config.init_scripts.push_back(main_init_script(start_address, boot_language()));

  auto window = app.build_window(std::move(config));
  if (!window) return window.error();

  // Queued behind the window's creation: media settings first, then the
  // permission hook, which only pages of the start address's host pass.
  (void)window->run_with_webview(enable_media_capture);
  if (begins_with_http(start_address)) {
    // Stays absent when the address has no host; the permission handler then denies every request.
    std::optional<std::string> start_host;
    if (auto parsed = weburl::Url::parse(start_address); parsed && parsed->has_host()) {
      start_host = std::string(parsed->hostname());
    }
    (void)window->run_with_webview([host = std::move(start_host)](WebKitWebView* webview) {
      install_permission_handler(host, webview);
    });
  }

  // A sign-out made in another shell reaches this one when its window gains
  // focus, and within one poll of the watcher otherwise.
  if (signin::is_shared_signin_enabled()) {
    // The callback outlives this function, so it holds its own copies of the window and the
    // address.
    shell::Window main_window = *window;
    (void)window->on_event([main_window, start_address](shell::WindowEvent event) {
      signin::on_main_window_event(main_window, start_address, event);
    });
    try {
      // The thread is detached and also works on copies, as nothing joins it.
      std::thread(signin::run_signout_watcher, *window, start_address).detach();
    } catch (const std::system_error& e) {
      shell::fatal(std::string("failed to spawn thread: ") + e.what());
    }
  }
  return {};
}

}  // namespace korvo
