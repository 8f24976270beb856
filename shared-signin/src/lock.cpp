#include "shared_signin/lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <thread>

#include "safe_dir.h"

namespace korvo::signin {
namespace {

constexpr const char* kLockName = "device.lock";

LockError io_error(const char* what, int err) { return LockError{LockError::Kind::Io, what, err}; }

// Removes the lock entry when it is abandoned: a regular file of ours whose
// modification time lies more than LOCK_STALE_AFTER in the past (a time in
// the future is fresh), or anything else in our own directory (a link, which
// is not followed, another kind of file, or a file of another user). True when
// it was removed.
bool remove_if_stale(int dirfd) {
  struct stat st {};
  if (::fstatat(dirfd, kLockName, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  struct stat dir {};
  const bool own_dir = ::fstat(dirfd, &dir) == 0 && dir.st_uid == ::geteuid();
  const bool own_file = S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
  if (own_file || (!own_dir && S_ISREG(st.st_mode))) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto since_epoch = [](const struct timespec& t) {
      return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    const std::chrono::nanoseconds age = since_epoch(now) - since_epoch(st.st_mtim);
    if (age < std::chrono::nanoseconds::zero() || age <= LOCK_STALE_AFTER) return false;
  }
  return ::unlinkat(dirfd, kLockName, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0;
}

}  // namespace

DeviceLock::DeviceLock(std::filesystem::path path) : path_(std::move(path)) {}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : path_(std::move(other.path_)), held_(other.held_) {
  other.held_ = false;
}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    held_ = other.held_;
    other.held_ = false;
  }
  return *this;
}

DeviceLock::~DeviceLock() { release(); }

void DeviceLock::release() {
  if (!held_) return;
  (void)::unlink(path_.c_str());
  held_ = false;
}

Result<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& dir,
                                                  std::chrono::milliseconds wait) {
  if (const int err = make_dirs(dir); err != 0) {
    return io_error("cannot create the sign-in directory", err);
  }
  const OpenedDir opened = open_signin_dir(dir);
  if (!opened.fd.valid()) return io_error("unsafe or unusable sign-in directory", opened.error);
  const int dirfd = opened.fd.get();

  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const int fd =
        ::openat(dirfd, kLockName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      const std::string line = std::to_string(::getpid()) + "\n";
      (void)!::write(fd, line.data(), line.size());
      ::close(fd);
      return DeviceLock(dir / kLockName);
    }
    if (errno != EEXIST) return io_error("cannot create the lock file", errno);

    if (remove_if_stale(dirfd)) continue;

    if (std::chrono::steady_clock::now() - start >= wait) {
      return LockError{LockError::Kind::Busy, "the device lock is held", 0};
    }
    std::this_thread::sleep_for(LOCK_RETRY_INTERVAL);
  }
}

}  // namespace korvo::signin
