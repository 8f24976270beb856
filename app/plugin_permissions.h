// Permissions of the shell's built-in plugins.
#pragma once

#include <span>
#include <string_view>

namespace korvo {

struct PluginCommands {
  std::string_view manifest;  // "core:<plugin>"
  // Commands the plugin's default set allows, in the set's order.
  std::span<const std::string_view> defaults;
  // The plugin's other commands, which no page may call.
  std::span<const std::string_view> others;
};

// The app, event, image, menu, path, resources, tray, webview and window plugins.
std::span<const PluginCommands> plugin_commands();

// The name under which the app plugin answers the shell's own version.
inline constexpr std::string_view SHELL_VERSION_COMMAND = "shell_version";

}  // namespace korvo
