#include "src/main/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>

#include "shell/unique_fd.h"

namespace korvo {

using shell::UniqueFd;

namespace {

class SpawnFileActions {
 public:
  SpawnFileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  ~SpawnFileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

// NUL-terminated argv pointing into `args`, which must outlive it.
std::vector<char*> c_argv(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Waits for a child, retrying on EINTR. The wait status, or nothing.
std::optional<int> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return status;
}

// Whether the child has ended by `deadline`; it is not reaped. Watches its
// pidfd, or polls its state where there is none.
bool ends_by(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  for (;;) {
    const auto left = ceil<milliseconds>(deadline - steady_clock::now());
    if (pidfd.get() >= 0) {
      pollfd ready{pidfd.get(), POLLIN, 0};
      const auto wait_ms = static_cast<int>(std::max<milliseconds::rep>(0, left.count()));
      const int n = ::poll(&ready, 1, wait_ms);
      if (n < 0 && errno == EINTR) continue;
      return n > 0;
    }
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return true;  // nothing left to wait for
    }
    if (info.si_pid == pid) return true;
    if (left.count() <= 0) return false;
    std::this_thread::sleep_for(std::min(left, milliseconds(2)));
  }
}

// A close-on-exec duplicate of `fd` numbered 3 or above, so that it can never
// be one of the standard streams; closes `fd`.
int above_std_streams(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return moved;
}

}  // namespace

bool has_nul(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(),
                     [](const std::string& arg) { return arg.find('\0') != std::string::npos; });
}

std::optional<int> run_and_wait(const std::vector<std::string>& args, ChildOutput output,
                                std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (has_nul(args)) return std::nullopt;
  SpawnFileActions actions;
  if (!actions.ok()) return std::nullopt;
  if (output == ChildOutput::Null &&
      (::posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0) != 0 ||
       ::posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0) != 0)) {
    return std::nullopt;
  }
  std::vector<char*> argv = c_argv(args);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(), environ) != 0) {
    return std::nullopt;
  }
  if (!ends_by(pid, deadline)) ::kill(pid, SIGKILL);
  const std::optional<int> status = wait_for(pid);
  if (!status || !WIFEXITED(*status)) return std::nullopt;
  return WEXITSTATUS(*status);
}

// An intermediate child starts the program and exits at once, so the program
// is reparented and never becomes our zombie, and no wait of anyone else's is
// disturbed.
int spawn_detached(const std::vector<std::string>& args, ChildOutput output) {
  // Everything the children use is prepared here: after fork() only
  // async-signal-safe calls are made.
  std::vector<char*> argv = c_argv(args);
  UniqueFd null_fd(above_std_streams(::open("/dev/null", O_WRONLY | O_CLOEXEC)));
  if (null_fd.get() < 0) return errno;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
  UniqueFd status_read(above_std_streams(ends[0]));
  UniqueFd status_write(above_std_streams(ends[1]));
  if (status_read.get() < 0 || status_write.get() < 0) return errno;

  const pid_t middle = ::fork();
  if (middle < 0) return errno;
  if (middle == 0) {
    const int report = status_write.get();
    const pid_t child = ::fork();
    if (child < 0) {
      const int err = errno;
      (void)!::write(report, &err, sizeof err);
      ::_exit(1);
    }
    if (child == 0) {
      if (output == ChildOutput::Null) {
        ::dup2(null_fd.get(), 1);
        ::dup2(null_fd.get(), 2);
      }
      ::execvp(argv[0], argv.data());
      const int err = errno;
      (void)!::write(report, &err, sizeof err);
      ::_exit(127);
    }
    ::_exit(0);
  }

  status_write.reset();
  null_fd.reset();
  wait_for(middle);
  // The pipe reaches end of file when the program has been executed (close
  // on exec) or its start failed and the failure was written.
  int err = 0;
  ssize_t got;
  do {
    got = ::read(status_read.get(), &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(sizeof err) ? err : 0;
}

}  // namespace korvo
