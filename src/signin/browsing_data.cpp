#include "src/signin/browsing_data.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "product_config.h"
#include "shell/browsing_folders.h"
#include "shell/fatal.h"
#include "shell/main_thread.h"

namespace korvo::signin {

namespace {

// Calls its function once: with the outcome, or with false when it is dropped
// without one (the window was gone before the clear could start).
class Done {
 public:
  explicit Done(std::function<void(bool)> fn) : fn_(std::move(fn)) {}
  Done(const Done&) = delete;
  Done& operator=(const Done&) = delete;
  ~Done() { (*this)(false); }
  void operator()(bool navigated) {
    if (auto fn = std::exchange(fn_, nullptr)) fn(navigated);
  }

 private:
  std::function<void(bool)> fn_;
};

struct ClearJob {
  shell::Window window;
  std::optional<std::string> address;
  std::shared_ptr<Done> done;
};

void on_cleared(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ClearJob> job(static_cast<ClearJob*>(data));
  GError* error = nullptr;
  webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
  if (error != nullptr) g_error_free(error);  // a failed clear is ignored
  // Looked up again: the window may have closed while the data was cleared.
  (*job->done)(job->address && static_cast<bool>(job->window.navigate(*job->address)));
}

void clear_webview_then_load(const shell::Window& window, std::optional<std::string> address,
                             std::function<void(bool navigated)> done) {
  auto once = std::make_shared<Done>(std::move(done));
  // When the window is gone the closure is dropped unrun, and with it `once`.
  (void)window.run_with_webview(
      [window, address = std::move(address), once](WebKitWebView* webview) mutable {
        WebKitWebsiteDataManager* manager =
            webkit_web_context_get_website_data_manager(webkit_web_view_get_context(webview));
        auto* job = new ClearJob{window, std::move(address), std::move(once)};
        webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, on_cleared,
                                          job);
      });
}

}  // namespace

void forget_stored_website_data() {
  shell::BrowsingFolders::forget_unheld(std::string(product::APP_IDENTIFIER));
}

void clear_browsing_data_then_load(const shell::Window& window, std::optional<std::string> address,
                                   std::function<void(bool navigated)> done) {
  // What is on disk goes first, so that nothing the reloaded page stores
  // meanwhile is lost from the cookie database.
  auto clear = [window, address = std::move(address), done = std::move(done)]() mutable {
    forget_stored_website_data();
    clear_webview_then_load(window, std::move(address), std::move(done));
  };
  if (!shell::on_main_thread()) return clear();
  // The main thread must not wait for other processes' locks.
  try {
    std::thread(std::move(clear)).detach();
  } catch (const std::system_error& e) {
    shell::fatal(std::string("failed to spawn thread: ") + e.what());
  }
}

}  // namespace korvo::signin
