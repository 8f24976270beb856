// Starting programs without a shell: the program and each argument are passed
// separately; standard input is always inherited.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/unique_fd.h"

namespace korvo {

enum class ChildOutput {
  Inherit,  // standard output and error are ours
  Null,     // standard output and error go to /dev/null
};

// True when an argument holds a NUL byte, which no argument can carry.
bool has_nul(const std::vector<std::string>& args);

// A started program that has not been reaped yet. Destroying one that still
// owns its process kills and reaps it.
class Child {
 public:
  // Starts a program (found through PATH unless its name holds a "/");
  // nothing when it could not be started.
  static std::optional<Child> start(const std::vector<std::string>& args, ChildOutput output);

  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // Its pidfd, or -1 where the kernel gave none.
  int pidfd() const { return pidfd_.get(); }
  // Whether it has ended by `deadline`; it is not reaped.
  bool ends_by(std::chrono::steady_clock::time_point deadline) const;
  // Whether it has ended, without waiting; it is not reaped.
  bool ended() const;
  // SIGKILL. Safe until it is reaped: only reap() reaps it.
  void kill() const;
  // Waits for it to end and reaps it: its exit status, or nothing when it
  // did not exit normally. Afterwards this value owns no process.
  std::optional<int> reap();

 private:
  explicit Child(pid_t pid);

  pid_t pid_;
  shell::UniqueFd pidfd_;
};

// Runs a program (found through PATH unless its name holds a "/") and waits
// for it at most `limit`; one still running then is killed and reaped. Its
// exit status, or nothing when it could not be started, did not exit normally
// or was killed.
std::optional<int> run_and_wait(const std::vector<std::string>& args, ChildOutput output,
                                std::chrono::milliseconds limit);

// Watches a running child from the main loop (GLib's default main context),
// without blocking it. When the child ends it is reaped there and `on_end`
// runs, with `true` when the watch killed it for running past `deadline`.
// `on_end` may destroy the watch. Destroying the watch before the end kills
// and reaps the child; `on_end` then does not run.
class ChildWatch {
 public:
  ChildWatch(Child child, std::chrono::steady_clock::time_point deadline,
             std::function<void(bool killed)> on_end);
  ChildWatch(const ChildWatch&) = delete;
  ChildWatch& operator=(const ChildWatch&) = delete;
  ~ChildWatch();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Starts a program (found through PATH unless its name holds a "/") and does
// not wait for it; nothing of it is kept. Gives 0, or the errno of the failed
// start.
int spawn_detached(const std::vector<std::string>& args, ChildOutput output);

}  // namespace korvo
