// The command-line sign-in modes.
#pragma once

#include <string>
#include <vector>

namespace korvo::signin {

inline constexpr const char* SIGNIN_STATE_SWITCH = "--korvo-signin-state";
inline constexpr const char* SIGNOUT_SWITCH = "--korvo-signout";

// When an argument is exactly "--korvo-signin-state" (which wins) or
// "--korvo-signout": runs that mode, prints its one line and ends the
// process (0; 2 when signing out failed). Returns when neither is present.
void run_cli_modes(const std::vector<std::string>& args);

}  // namespace korvo::signin
