// The own-page check and the page-check commands.
#pragma once

#include <string_view>

#include "shell/invoke.h"
#include "shell/window.h"

namespace korvo {

// True when a document at `address` in the window labelled `label` is the
// application's own page: the label is "main" and the address is https on
// the start host.
bool is_own_main_page(std::string_view label, std::string_view address);

// Commands judge the document that made the call (`caller`, the address its
// bridge reported), never what the window is about to show.
// "korvo_gate_open" and "korvo_gate_show": show the own page's window.
shell::InvokeAnswer gate_open(const shell::Window& window, std::string_view caller);
// "korvo_app_ready": whether the caller is the own page.
shell::InvokeAnswer app_ready(const shell::Window& window, std::string_view caller);

}  // namespace korvo
