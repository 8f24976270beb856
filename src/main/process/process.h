// Starting programs without a shell: the program and each argument are passed
// separately; standard input is always inherited.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace korvo {

enum class ChildOutput {
  Inherit,  // standard output and error are ours
  Null,     // standard output and error go to /dev/null
};

// True when an argument holds a NUL byte, which no argument can carry.
bool has_nul(const std::vector<std::string>& args);

// Runs a program (found through PATH unless its name holds a "/") and waits
// for it at most `limit`; one still running then is killed and reaped. Its
// exit status, or nothing when it could not be started, did not exit normally
// or was killed.
std::optional<int> run_and_wait(const std::vector<std::string>& args, ChildOutput output,
                                std::chrono::milliseconds limit);

// Starts a program (found through PATH unless its name holds a "/") and does
// not wait for it; nothing of it is kept. Gives 0, or the errno of the failed
// start.
int spawn_detached(const std::vector<std::string>& args, ChildOutput output);

}  // namespace korvo
