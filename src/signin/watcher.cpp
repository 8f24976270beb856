#include "src/signin/watcher.h"

#include <weburl/url.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "shared_signin/directory.h"
#include "shell/main_thread.h"
#include "src/signin/browsing_data.h"
#include "src/signin/log.h"

namespace korvo::signin {

std::atomic<std::int64_t> last_seen_signout{0};

namespace {

using namespace std::chrono_literals;

// Longest wait of the watcher thread for the clear and the navigation request.
constexpr auto CLEAR_WAIT = 10s;

// Clears and loads; gives whether the navigation was requested. Off the main
// thread it waits up to CLEAR_WAIT; a clear that takes longer still loads
// later, and the answer is then whether the webview is still there. On the
// main thread it cannot wait and gives true once the work is queued.
bool clear_then_load(const shell::Window& window, std::string address) {
  if (shell::on_main_thread()) {
    clear_browsing_data_then_load(window, std::move(address), [](bool) {});
    return true;
  }
  auto outcome = std::make_shared<std::promise<bool>>();
  std::future<bool> navigated = outcome->get_future();
  clear_browsing_data_then_load(window, std::move(address),
                                [outcome](bool done) { outcome->set_value(done); });
  if (navigated.wait_for(CLEAR_WAIT) == std::future_status::ready) return navigated.get();
  return static_cast<bool>(window.url());
}

}  // namespace

bool check_signed_out_elsewhere(const shell::Window& main_window,
                                const std::string& start_address) {
  const std::int64_t marker = read_signed_out_at(resolve_signin_dir());
  if (marker > last_seen_signout.load()) {
    last_seen_signout.exchange(marker);
    log_line("signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
    auto url = weburl::Url::parse(start_address);
    if (!url) {
      clear_browsing_data_then_load(main_window, std::nullopt, [](bool) {});
      return false;
    }
    return clear_then_load(main_window, std::string(url->href()));
  }
  return static_cast<bool>(main_window.url());
}

void run_signout_watcher(const shell::Window& main_window, const std::string& start_address) {
  do {
    std::this_thread::sleep_for(SIGNOUT_POLL_INTERVAL);
  } while (check_signed_out_elsewhere(main_window, start_address));
}

void on_main_window_event(const shell::Window& main_window, const std::string& start_address,
                          shell::WindowEvent event) {
  if (event == shell::WindowEvent::Focused) {
    (void)check_signed_out_elsewhere(main_window, start_address);
  }
}

}  // namespace korvo::signin
