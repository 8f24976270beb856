// The command router: the program's one command handler.
#pragma once

#include "shell/invoke.h"

namespace korvo {

// Takes a call that passed the access check. True when the name is one of the
// program's commands: a synchronous one has been answered by then, an
// asynchronous one's task has been started and answers later. False for any
// other name; the shell then answers that the command does not exist.
bool dispatch_command(shell::InvokeCall call);

}  // namespace korvo
