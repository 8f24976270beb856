// Initialisation scripts of the shell's windows.
#pragma once

#include <string>
#include <string_view>

namespace korvo {

// `value` as a double-quoted JavaScript string literal: backslash, double
// quote, line feed, carriage return, tab and NUL escaped with a backslash,
// other unprintable characters as \u{hex}, everything else as itself.
std::string js_quote(std::string_view value);

// The main window's script: __KV_PANEL_URL, __KV_BOOT_LANG, then the page script.
std::string main_init_script(std::string_view start_address, std::string_view boot_language);

// The script of windows the page opens: __KV_PANEL_URL (always the built-in
// panel address, parsed), then the page script.
std::string further_window_init_script();

}  // namespace korvo
