// Who may call which command: the permission manifests and the capability set.
#pragma once

#include <array>
#include <string_view>

#include "shell/acl.h"

namespace korvo {

// The program's own commands, each with an allow and a deny permission.
inline constexpr std::array<std::string_view, 20> OWN_COMMANDS = {
    "korvo_app_ready",
    "korvo_gate_open",
    "korvo_gate_show",
    "korvo_open_app_window",
    "korvo_open_window",
    "korvo_signin_forget",
    "korvo_signin_forget_here",
    "korvo_signin_mint",
    "korvo_signin_share",
    "korvo_signin_state",
    "korvo_update_begin",
    "korvo_update_chunk",
    "korvo_update_install",
    "korvo_window_ctl",
    "qolt_devtools",
    "qolt_private_window",
    "qolt_set_options",
    "tts_available",
    "tts_speak",
    "tts_stop",
};

// Window labels from which commands may be called.
inline constexpr std::array<std::string_view, 3> ACCESS_WINDOW_GLOBS = {"main", "korvo-battle-*",
                                                                        "private-*"};

inline constexpr std::array<std::string_view, 9> CORE_DEFAULT_MEMBERS = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default",
};

// "allow-" or "deny-" and the command with every "_" turned into "-".
std::string permission_identifier(std::string_view prefix, std::string_view command);

// Builds the manifests and the capability set; a glob or pattern that does
// not compile is fatal.
shell::AccessRules build_access_rules();

}  // namespace korvo
