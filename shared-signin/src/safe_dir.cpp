#include "safe_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace korvo::signin {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int make_dirs(const std::filesystem::path& dir) {
  const std::string full = dir.string();
  if (full.empty()) return ENOENT;
  if (is_dir(full)) return 0;
  // Create each prefix that ends before a "/", then the whole path.
  for (std::size_t pos = full.find('/', 1);; pos = full.find('/', pos + 1)) {
    const std::string part = pos == std::string::npos ? full : full.substr(0, pos);
    if (!part.empty() && part.back() != '/' && ::mkdir(part.c_str(), 0777) != 0) {
      const int err = errno;
      if (err != EEXIST || !is_dir(part)) return err == EEXIST ? ENOTDIR : err;
    }
    if (pos == std::string::npos) break;
  }
  return 0;
}

OpenedDir open_signin_dir(const std::filesystem::path& dir) {
  OpenedDir out;
  // A directory named by KORVO_SIGNIN_DIR is the user's own choice: a link to
  // it is followed and its owner is not checked; only the one the library
  // derives may sit in a shared place.
  const bool derived = dir.filename().string().starts_with(DERIVED_DIR_PREFIX);
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (derived ? O_NOFOLLOW : 0)));
  if (!fd.valid()) {
    out.error = errno;
    return out;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    out.error = errno;
    return out;
  }
  if (!S_ISDIR(st.st_mode)) {
    out.error = ENOTDIR;
    return out;
  }
  if (derived && st.st_uid != ::geteuid()) {
    out.error = EPERM;
    return out;
  }
  if ((st.st_mode & 07777) != 0700) (void)::fchmod(fd.get(), 0700);  // a failure is ignored
  out.fd = std::move(fd);
  return out;
}

UniqueFd open_own_file(int dirfd, const char* name, int flags, unsigned mode) {
  UniqueFd fd(::openat(dirfd, name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
  if (!fd.valid()) return fd;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    return UniqueFd();
  }
  return fd;
}

}  // namespace korvo::signin
