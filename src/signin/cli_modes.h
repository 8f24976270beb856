// The command-line sign-in modes.
#pragma once

#include <string>
#include <vector>

namespace korvo::signin {

// Runs a sign-in mode when an argument asks for one, and then ends the
// process; returns when none does.
void run_cli_modes(const std::vector<std::string>& args);

}  // namespace korvo::signin
