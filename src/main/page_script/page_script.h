// The script injected at the start of every document load of the shell's
// windows (main frame only): the desktop speech bridge and the launcher guard.
#pragma once

#include <string_view>

namespace korvo {

// JavaScript source, appended whole to a window's initialisation script after
// the globals it reads (__KV_PANEL_URL, __KV_BOOT_LANG).
extern const std::string_view PAGE_SCRIPT;

}  // namespace korvo
