// The own-page check and the page-check commands.
#pragma once

#include "shell/invoke.h"
#include "shell/window.h"

namespace korvo {

// True when the window is labelled "main" and shows an https page on the
// start host. Callable from any thread.
bool is_own_main_page(const shell::Window& window);

// "korvo_gate_open" and "korvo_gate_show": show the own page's window.
shell::InvokeAnswer gate_open(const shell::Window& window);
// "korvo_app_ready": whether the caller is the own page.
shell::InvokeAnswer app_ready(const shell::Window& window);

}  // namespace korvo
