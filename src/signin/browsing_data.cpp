#include "src/signin/browsing_data.h"

#include <webkit2/webkit2.h>

#include <chrono>
#include <future>
#include <memory>
#include <utility>

#include "shell/main_thread.h"

namespace korvo::signin {

namespace {

using namespace std::chrono_literals;

// Longest wait for the webview to finish clearing and accept the navigation.
constexpr auto CLEAR_WAIT = 10s;

struct ClearJob {
  shell::Window window;
  std::optional<std::string> address;
  std::shared_ptr<std::promise<bool>> outcome;
};

void on_cleared(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ClearJob> job(static_cast<ClearJob*>(data));
  GError* error = nullptr;
  webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
  if (error != nullptr) g_error_free(error);  // a failed clear is ignored
  // Looked up again: the window may have closed while the data was cleared.
  const bool navigated = job->address && static_cast<bool>(job->window.navigate(*job->address));
  job->outcome->set_value(navigated);
}

}  // namespace

bool clear_browsing_data_then_load(const shell::Window& window,
                                   std::optional<std::string> address) {
  auto outcome = std::make_shared<std::promise<bool>>();
  std::future<bool> navigated = outcome->get_future();
  // When the window is gone the closure is dropped unrun, which breaks the promise.
  auto queued = window.run_with_webview(
      [window, address = std::move(address), outcome](WebKitWebView* webview) mutable {
        WebKitWebsiteDataManager* manager =
            webkit_web_context_get_website_data_manager(webkit_web_view_get_context(webview));
        auto* job = new ClearJob{window, std::move(address), std::move(outcome)};
        webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, on_cleared,
                                          job);
      });
  if (!queued) return false;
  if (shell::on_main_thread()) return true;
  if (navigated.wait_for(CLEAR_WAIT) != std::future_status::ready) return false;
  try {
    return navigated.get();
  } catch (const std::future_error&) {
    return false;
  }
}

}  // namespace korvo::signin
