#include "src/main/process/process.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>
#include <utility>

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

Child::Child(pid_t pid) : pid_(pid), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::move(other.pidfd_)) {}

Child::~Child() {
  if (pid_ <= 0) return;
  kill();
  reap();
}

std::optional<Child> Child::start(const std::vector<std::string>& args, ChildOutput output) {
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
  return Child(pid);
}

// Watches the pidfd, or polls the child's state where there is none.
bool Child::ends_by(std::chrono::steady_clock::time_point deadline) const {
  using namespace std::chrono;
  for (;;) {
    const auto left = ceil<milliseconds>(deadline - steady_clock::now());
    if (pidfd_.get() >= 0) {
      pollfd ready{pidfd_.get(), POLLIN, 0};
      const auto wait_ms = static_cast<int>(std::max<milliseconds::rep>(0, left.count()));
      const int n = ::poll(&ready, 1, wait_ms);
      if (n < 0 && errno == EINTR) continue;
      return n > 0;
    }
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return true;  // nothing left to wait for
    }
    if (info.si_pid == pid_) return true;
    if (left.count() <= 0) return false;
    std::this_thread::sleep_for(std::min(left, milliseconds(2)));
  }
}

bool Child::ended() const { return ends_by(std::chrono::steady_clock::now()); }

void Child::kill() const {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

std::optional<int> Child::reap() {
  if (pid_ <= 0) return std::nullopt;
  const std::optional<int> status = wait_for(std::exchange(pid_, -1));
  pidfd_.reset();
  if (!status || !WIFEXITED(*status)) return std::nullopt;
  return WEXITSTATUS(*status);
}

std::optional<int> run_and_wait(const std::vector<std::string>& args, ChildOutput output,
                                std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<Child> child = Child::start(args, output);
  if (!child) return std::nullopt;
  if (!child->ends_by(deadline)) child->kill();
  return child->reap();
}

struct ChildWatch::State {
  explicit State(Child c) : child(std::move(c)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();  // detaches the sources, then the child kills and reaps what is left
  Child child;
  std::function<void(bool)> on_end;
  GSource* end = nullptr;    // the pidfd's source, or a polling timer
  GSource* limit = nullptr;  // the kill at the deadline
  bool killed = false;
};

namespace {

// Where there is no pidfd, how often the main loop looks at the child.
constexpr guint CHILD_POLL_MS = 20;

void drop_source(GSource*& source) {
  if (source == nullptr) return;
  g_source_destroy(source);
  g_source_unref(source);
  source = nullptr;
}

// The child has ended: reap it, then tell the owner, who may destroy the
// state, so nothing touches it afterwards.
gboolean finish(ChildWatch::State* state) {
  drop_source(state->end);
  drop_source(state->limit);
  state->child.reap();
  const bool killed = state->killed;
  const std::function<void(bool)> on_end = std::move(state->on_end);
  if (on_end) on_end(killed);
  return G_SOURCE_REMOVE;
}

gboolean on_pidfd_ready(gint /*fd*/, GIOCondition /*condition*/, gpointer data) {
  return finish(static_cast<ChildWatch::State*>(data));
}

gboolean on_poll(gpointer data) {
  auto* state = static_cast<ChildWatch::State*>(data);
  return state->child.ended() ? finish(state) : G_SOURCE_CONTINUE;
}

gboolean on_deadline(gpointer data) {
  auto* state = static_cast<ChildWatch::State*>(data);
  drop_source(state->limit);
  // One that has just ended on its own is left to be reaped as such.
  if (!state->child.ended()) {
    state->child.kill();
    state->killed = true;
  }
  return G_SOURCE_REMOVE;
}

GSource* attach(GSource* source, GSourceFunc fn, ChildWatch::State* state) {
  g_source_set_callback(source, fn, state, nullptr);
  g_source_attach(source, nullptr);
  return source;
}

}  // namespace

ChildWatch::State::~State() {
  drop_source(end);
  drop_source(limit);
}

ChildWatch::ChildWatch(Child child, std::chrono::steady_clock::time_point deadline,
                       std::function<void(bool killed)> on_end)
    : state_(std::make_unique<State>(std::move(child))) {
  using namespace std::chrono;
  state_->on_end = std::move(on_end);
  const int pidfd = state_->child.pidfd();
  state_->end = pidfd >= 0 ? attach(g_unix_fd_source_new(pidfd, G_IO_IN),
                                    G_SOURCE_FUNC(on_pidfd_ready), state_.get())
                           : attach(g_timeout_source_new(CHILD_POLL_MS), on_poll, state_.get());
  const auto left = ceil<milliseconds>(deadline - steady_clock::now()).count();
  state_->limit =
      attach(g_timeout_source_new(static_cast<guint>(std::max<decltype(left)>(0, left))),
             on_deadline, state_.get());
}

ChildWatch::~ChildWatch() = default;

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
