// The start-up sign-in hand-off.
#pragma once

#include <string>

namespace korvo::signin {

// The main window's first address for `start_address`.
std::string StartupHandoff(const std::string& start_address);

}  // namespace korvo::signin
