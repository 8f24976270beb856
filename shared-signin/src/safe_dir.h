// Opening the sign-in directory safely. The directory that the library
// derives may sit in a shared temporary directory where another local user
// could create it first or plant links in it, so it is used only when it is a
// real directory, not a link, owned by this user. Every sign-in directory's
// mode is set to 0700.
// Files in it are never opened through a link.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace korvo::signin {

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Creates dir and its missing parents (mode 0777 less the umask). Returns 0 or
// the errno of the failing step; an existing directory is fine.
int make_dirs(const std::filesystem::path& dir);

// The name of the directory that the library derives ("korvo-signin-" and the
// hash of HOME).
inline constexpr std::string_view DERIVED_DIR_PREFIX = "korvo-signin-";

// Opens dir as a directory and sets its mode to 0700 (a failure is ignored). A
// derived directory is opened without following a link at its last component
// and must be owned by the effective user. Returns the descriptor, or the
// errno (EPERM for a foreign owner).
struct OpenedDir {
  UniqueFd fd;
  int error = 0;
};
OpenedDir open_signin_dir(const std::filesystem::path& dir);

// Opens name inside the directory dirfd without following links and without
// blocking, and keeps it only when it is a regular file owned by this user.
// flags are the access and creation flags; mode applies when it is created.
UniqueFd open_own_file(int dirfd, const char* name, int flags, unsigned mode = 0666);

}  // namespace korvo::signin
