// Clearing a window's browsing data and loading an address after it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "shell/window.h"

namespace korvo::signin {

// Forgets this program's stored website data that no running shell holds:
// the whole cookie database, and the folders of shells that have ended
// (shell::BrowsingFolders::forget_unheld). Blocks; never on the main thread.
void forget_stored_website_data();

// Forgets the stored website data as above, then clears all website data of
// the window's webview (cookies, storage, caches) and, once that has
// finished, navigates the window to `address` when one is given. A failed
// clear is ignored. Returns once the webview's clear is queued; on the main
// thread at once, the rest going to a thread of its own. `done` is called
// exactly once with whether the navigation was requested: on the main thread,
// or with false on any thread once the window turns out to be gone.
void clear_browsing_data_then_load(const shell::Window& window, std::optional<std::string> address,
                                   std::function<void(bool navigated)> done);

}  // namespace korvo::signin
