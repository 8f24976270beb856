// The page's sign-in commands.
#pragma once

#include <functional>

#include "shell/async.h"
#include "shell/invoke.h"
#include "src/signin/workers.h"

namespace korvo::signin {

// "korvo_signin_state": {"signed_in": bool}; synchronous, on the main thread.
shell::InvokeAnswer korvo_signin_state(const shell::InvokeCall& call);

// "korvo_signin_mint" ("access"), "korvo_signin_share" ("ticket"),
// "korvo_signin_forget" and "korvo_signin_forget_here": each starts its task
// on the call's asynchronous runtime and returns at once; the task answers
// the call once.
void spawn_signin_mint(shell::InvokeCall call);
void spawn_signin_share(shell::InvokeCall call);
void spawn_signin_forget(shell::InvokeCall call);
void spawn_signin_forget_here(shell::InvokeCall call);

// The step both forget commands share: `then` gets false at once when shared
// sign-in is off, else the result of forget_shared_record, run on the blocking
// pool ("worker" when it ends without one), on that pool's thread.
void run_forget_worker(shell::AsyncRuntime& runtime, std::function<void(const WorkerResult&)> then);

}  // namespace korvo::signin
