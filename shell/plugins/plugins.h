// The shell's built-in plugins, which answer "plugin:<name>|<command>" calls.
#pragma once

#include <string_view>
#include <vector>

#include "shell/core.h"

namespace shell::plugins {

// The version of this webview shell layer, answered by app's "shell_version".
inline constexpr std::string_view SHELL_VERSION = "1.0.0";

// path, event, window, webview, app, resources, image, menu and channel, in
// their order of registration. Each call gives fresh plugins with their own
// state (resources, menus, listeners).
std::vector<Plugin> builtin_plugins();

}  // namespace shell::plugins
