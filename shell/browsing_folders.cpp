#include "shell/browsing_folders.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

namespace shell {

namespace {

namespace fs = std::filesystem;

constexpr const char* OWNER_LOCK = "owner.lock";

// Creates dir and its missing parents 0700, or sets an existing one of ours
// to 0700. A failure is left for WebKit to meet.
void make_private_dir(const fs::path& dir) {
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return;
  const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0700) {
    (void)::fchmod(fd.get(), 0700);
  }
}

// The descriptor holding dir's owner lock, or none with errno set (ENOENT: no
// lock file, EWOULDBLOCK: another process holds it).
UniqueFd take_owner_lock(const fs::path& dir, bool create) {
  UniqueFd fd(::open((dir / OWNER_LOCK).c_str(),
                     O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), 0600));
  if (fd.get() >= 0 && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    fd.reset();
    errno = err;
  }
  return fd;
}

// Removes the private folders whose process has ended. Runs under the lock of
// the folder that holds them, as does making a new one, so a folder is never
// seen between its creation and its lock.
void remove_ended(const fs::path& instances) {
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(instances, ec)) {
    if (!entry.is_directory(ec) || entry.is_symlink(ec)) continue;
    const UniqueFd lock = take_owner_lock(entry.path(), false);
    if (lock.get() < 0 && errno != ENOENT) continue;  // still running
    fs::remove_all(entry.path(), ec);
  }
}

}  // namespace

BrowsingFolders BrowsingFolders::claim(const std::string& identifier) {
  const fs::path data_root = fs::path(g_get_user_data_dir()) / identifier;
  const fs::path cache_root = fs::path(g_get_user_cache_dir()) / identifier;
  make_private_dir(data_root);
  make_private_dir(cache_root);

  BrowsingFolders folders;
  folders.cookie_file_ = (data_root / "cookies.sqlite").string();
  // Made here so that the database is created readable by this user only.
  const UniqueFd created(
      ::open(folders.cookie_file_.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  folders.data_dir_ = data_root.string();
  folders.cache_dir_ = cache_root.string();
  folders.lock_ = take_owner_lock(data_root, true);
  const bool held_elsewhere = folders.lock_.get() < 0 && errno == EWOULDBLOCK;

  // Private folders left by ended processes go at every start.
  const fs::path instances = fs::path(g_get_user_cache_dir()) / (identifier + "-instances");
  std::error_code ec;
  if (!held_elsewhere && !fs::exists(instances, ec)) return folders;
  if (held_elsewhere) make_private_dir(instances);
  // Its lock goes with the descriptor.
  const UniqueFd guard(::open(instances.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (guard.get() < 0) return folders;
  if (::flock(guard.get(), LOCK_EX) == 0) {
    remove_ended(instances);
    std::string name = (instances / "XXXXXX").string();
    if (held_elsewhere && ::mkdtemp(name.data()) != nullptr) {
      const fs::path own(name);
      if (UniqueFd lock = take_owner_lock(own, true); lock.get() >= 0) {
        folders.lock_ = std::move(lock);
        folders.data_dir_ = (own / "data").string();
        folders.cache_dir_ = (own / "cache").string();
        make_private_dir(folders.data_dir_);
        make_private_dir(folders.cache_dir_);
      }
    }
  }
  return folders;
}

}  // namespace shell
