// The start-up sign-in hand-off.
#pragma once

#include <string>
#include <string_view>

namespace korvo::signin {

// Why the hand-off gave up, in the order the steps can fail.
enum class HandoffOutcome { NoRecord, Refused, Offline, Busy, NoVault };

// "no-record", "refused", "offline", "busy" or "no-vault".
std::string_view handoff_word(HandoffOutcome outcome);

// The main window's first address for `start_address`: the platform's
// sign-in hand-off page when a stored shared record can be renewed and
// exchanged for a ticket, else a copy of `start_address`. Blocks the caller
// (device lock, secret store, two HTTPS calls); logs one line; never fails.
std::string StartupHandoff(const std::string& start_address);

}  // namespace korvo::signin
