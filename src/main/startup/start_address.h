// The start address of the main window and the WebKit environment defaults.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace korvo {

// Set to "1" before GTK and WebKit start, unless already present.
inline constexpr std::array<std::string_view, 2> WEBKIT_ENV_DEFAULTS = {
    "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"};

// Sets `name` to "1", replacing any value; fatal when that fails.
void set_env_flag(std::string_view name);
void apply_webkit_env_defaults();

// PANEL_URL, or the first argument after the program's path, unchanged, when
// it parses as an https address on the start host.
std::string choose_start_address(const std::vector<std::string>& args);

}  // namespace korvo
