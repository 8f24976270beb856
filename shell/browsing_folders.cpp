#include "shell/browsing_folders.h"

#include <fcntl.h>
#include <glib.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace shell {

namespace {

namespace fs = std::filesystem;

constexpr const char* OWNER_LOCK = "owner.lock";
constexpr std::string_view COOKIE_DB = "cookies.sqlite";
// Longest wait for a network process that is writing the cookie database.
constexpr int COOKIE_DB_WAIT_MS = 3000;

struct Paths {
  explicit Paths(const std::string& identifier)
      : data_root(fs::path(g_get_user_data_dir()) / identifier),
        cache_root(fs::path(g_get_user_cache_dir()) / identifier),
        instances(fs::path(g_get_user_cache_dir()) / (identifier + "-instances")),
        cookie_db(data_root / COOKIE_DB) {}

  fs::path data_root;  // with the owner lock and the shared cookie database
  fs::path cache_root;
  fs::path instances;  // private pairs of processes started while another held the two
  fs::path cookie_db;
};

// The cookie database and the files SQLite keeps beside it.
bool is_cookie_db_file(const std::string& name) {
  return name.starts_with(COOKIE_DB) &&
         (name.size() == COOKIE_DB.size() || name[COOKIE_DB.size()] == '-');
}

std::vector<fs::path> entries_of(const fs::path& dir) {
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  return entries;
}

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

// Creates the cookie database readable by this user only, and sets it and
// the files beside it to 0600 where an earlier version left them wider.
void make_private_cookie_db(const fs::path& file) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    const int create = *suffix == '\0' ? O_CREAT : 0;
    const UniqueFd fd(::open((file.string() + suffix).c_str(),
                             O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | create, 0600));
    struct stat st {};
    if (fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::geteuid() && (st.st_mode & 07177) != 0) {
      (void)::fchmod(fd.get(), 0600);
    }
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

// The instances folder's lock, under which private folders are made and
// removed, so a folder is never seen between its creation and its lock.
// None when the folder cannot be opened.
UniqueFd lock_instances(const fs::path& instances) {
  UniqueFd fd(::open(instances.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() >= 0 && ::flock(fd.get(), LOCK_EX) != 0) fd.reset();
  return fd;
}

// Removes the private folders whose process has ended. Runs under the lock of
// the instances folder; each folder's own lock is held while it goes.
void remove_ended(const fs::path& instances) {
  std::error_code ec;
  for (const fs::path& entry : entries_of(instances)) {
    if (!fs::is_directory(fs::symlink_status(entry, ec))) continue;
    const UniqueFd lock = take_owner_lock(entry, false);
    if (lock.get() < 0 && errno != ENOENT) continue;  // still running
    fs::remove_all(entry, ec);
  }
}

// Removes the website data of the identifier's own pair when no process holds
// it: all but the cookie database and the lock, which stays held meanwhile
// so that no process claims the pair half emptied.
void remove_owner_data(const Paths& paths) {
  const UniqueFd lock = take_owner_lock(paths.data_root, true);
  if (lock.get() < 0) return;  // a running process's, perhaps this one's
  std::error_code ec;
  for (const fs::path& entry : entries_of(paths.data_root)) {
    const std::string name = entry.filename().string();
    if (name != OWNER_LOCK && !is_cookie_db_file(name)) fs::remove_all(entry, ec);
  }
  for (const fs::path& entry : entries_of(paths.cache_root)) fs::remove_all(entry, ec);
}

// Deletes every cookie of the database. A network process that has it open
// meets a sound file: SQLite's locking makes the delete wait for a writer and
// run as one transaction, what it frees is overwritten, and a database in WAL
// mode is checkpointed so that the rows leave the main file too. A running
// network process keeps the cookies it has read in memory.
void empty_cookie_db(const fs::path& file) {
  sqlite3* raw = nullptr;
  const int opened =
      sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
  if (opened != SQLITE_OK) return;
  (void)sqlite3_busy_timeout(db.get(), COOKIE_DB_WAIT_MS);
  auto run = [&db](const char* sql) {
    return sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  };
  if (!run("PRAGMA secure_delete = ON") || !run("BEGIN IMMEDIATE")) return;
  if (!run("DELETE FROM moz_cookies") || !run("COMMIT")) {
    (void)run("ROLLBACK");
    return;
  }
  (void)run("PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace

BrowsingFolders BrowsingFolders::claim(const std::string& identifier) {
  const Paths paths(identifier);
  make_private_dir(paths.data_root);
  make_private_dir(paths.cache_root);
  make_private_cookie_db(paths.cookie_db);

  BrowsingFolders folders;
  folders.lock_ = take_owner_lock(paths.data_root, true);
  const bool held_elsewhere = folders.lock_.get() < 0 && errno == EWOULDBLOCK;
  if (!held_elsewhere) {
    folders.data_dir_ = paths.data_root.string();
    folders.cache_dir_ = paths.cache_root.string();
    folders.cookie_file_ = paths.cookie_db.string();
  }

  // Private folders left by ended processes go at every start.
  std::error_code ec;
  if (!held_elsewhere && !fs::exists(paths.instances, ec)) return folders;
  if (held_elsewhere) make_private_dir(paths.instances);
  const UniqueFd guard = lock_instances(paths.instances);
  if (guard.get() < 0) return folders;
  remove_ended(paths.instances);
  // Without a private pair of its own the process keeps nothing on disk.
  std::string name = (paths.instances / "XXXXXX").string();
  if (!held_elsewhere || ::mkdtemp(name.data()) == nullptr) return folders;
  const fs::path own(name);
  UniqueFd lock = take_owner_lock(own, true);
  if (lock.get() < 0) return folders;  // the empty folder goes at a later start
  folders.lock_ = std::move(lock);
  folders.data_dir_ = (own / "data").string();
  folders.cache_dir_ = (own / "cache").string();
  folders.cookie_file_ = paths.cookie_db.string();
  make_private_dir(folders.data_dir_);
  make_private_dir(folders.cache_dir_);
  return folders;
}

void BrowsingFolders::forget_unheld(const std::string& identifier) {
  const Paths paths(identifier);
  empty_cookie_db(paths.cookie_db);
  remove_owner_data(paths);
  if (const UniqueFd guard = lock_instances(paths.instances); guard.get() >= 0) {
    remove_ended(paths.instances);
  }
}

}  // namespace shell
