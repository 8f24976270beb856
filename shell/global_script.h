// The shell's global API script for pages: window.__KORVO_SHELL__.
#pragma once

#include <string_view>

namespace shell {

extern const std::string_view SHELL_GLOBAL_SCRIPT;

}  // namespace shell
