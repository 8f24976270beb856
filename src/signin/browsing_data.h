// Clearing a window's browsing data and loading an address after it.
#pragma once

#include <optional>
#include <string>

#include "shell/window.h"

namespace korvo::signin {

// Clears all website data of the window's webview (cookies, storage, caches)
// and, once that has finished, navigates the window to `address` when one is
// given. A failed clear is ignored. Off the main thread it waits for the
// outcome: true when the navigation was requested. On the main thread it
// cannot wait and gives true once the work is queued.
bool clear_browsing_data_then_load(const shell::Window& window, std::optional<std::string> address);

}  // namespace korvo::signin
