#include "src/signin/watcher.h"

#include <weburl/url.h>

#include <optional>
#include <thread>
#include <utility>

#include "shared_signin/directory.h"
#include "src/signin/browsing_data.h"
#include "src/signin/log.h"

namespace korvo::signin {

std::atomic<std::int64_t> last_seen_signout{0};

bool check_signed_out_elsewhere(const shell::Window& main_window,
                                const std::string& start_address) {
  const std::int64_t marker = read_signed_out_at(resolve_signin_dir());
  if (marker > last_seen_signout.load()) {
    last_seen_signout.exchange(marker);
    log_line("signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
    std::optional<std::string> target;
    if (auto url = weburl::Url::parse(start_address)) target = std::string(url->href());
    const bool has_target = target.has_value();
    const bool navigated = clear_browsing_data_then_load(main_window, std::move(target));
    return has_target && navigated;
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
