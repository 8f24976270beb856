// Small text and log helpers of the shell's sign-in code.
#pragma once

#include <string_view>

namespace korvo::signin {

// True when s is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

// s without Unicode white space (the White_Space property) at either end;
// bytes that are not well-formed UTF-8 are never trimmed.
std::string_view trim_white_space(std::string_view s);

// Writes "[korvo-signin] " + text and a newline to standard error in one write.
void log_line(std::string_view text);

}  // namespace korvo::signin
