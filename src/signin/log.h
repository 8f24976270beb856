// The sign-in code's log lines.
#pragma once

#include <string_view>

namespace korvo::signin {

// Writes "[korvo-signin] " + text and a newline to standard error in one write.
void log_line(std::string_view text);

}  // namespace korvo::signin
