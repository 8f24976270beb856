// Event names that pages may listen for and send.
#pragma once

#include <cstddef>
#include <string_view>

namespace shell::plugins {

// Far above any real name; a longer one is refused before it is copied.
inline constexpr size_t MAX_EVENT_NAME_LEN = 256;

// Non-empty, at most MAX_EVENT_NAME_LEN bytes, of letters, digits and "-/:_" only.
bool is_valid_event_name(std::string_view name);
// Names under "korvo://" are the shell's own events; pages do not send them.
bool is_shell_event_name(std::string_view name);

}  // namespace shell::plugins
