// Event names that pages may listen for and send.
#pragma once

#include <string_view>

namespace shell::plugins {

// Non-empty, of letters, digits and "-/:_" only.
bool is_valid_event_name(std::string_view name);
// Names under "korvo://" are the shell's own events; pages do not send them.
bool is_shell_event_name(std::string_view name);

}  // namespace shell::plugins
