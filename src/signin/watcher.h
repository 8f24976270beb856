// Following a sign-out made elsewhere: the watcher thread and the main
// window's focus hook, which run the same check.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "shell/window.h"

namespace korvo::signin {

// The last sign-out marker this process has seen (milliseconds since the
// epoch); changed only by atomic exchange.
extern std::atomic<std::int64_t> last_seen_signout;

inline constexpr std::chrono::nanoseconds SIGNOUT_POLL_INTERVAL = std::chrono::milliseconds(1500);

// When the marker is newer than last_seen_signout: takes it, logs, clears the
// window's browsing data and loads `start_address`, giving whether that
// navigation was requested (for a clear that outlasts the wait, whether the
// webview is still there; the load follows the clear). Otherwise gives whether
// the window's webview still has an address (false once it is gone).
bool check_signed_out_elsewhere(const shell::Window& main_window, const std::string& start_address);

// Body of the watcher thread: a check every SIGNOUT_POLL_INTERVAL, the first
// one interval after the start, until a check gives false.
void run_signout_watcher(const shell::Window& main_window, const std::string& start_address);

// The main window's event hook: a check whenever the window gains focus.
void on_main_window_event(const shell::Window& main_window, const std::string& start_address,
                          shell::WindowEvent event);

}  // namespace korvo::signin
