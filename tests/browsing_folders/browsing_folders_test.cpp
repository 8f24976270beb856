// The browsing folders with real files, real locks and a real SQLite cookie
// database written by another process.
#include "shell/browsing_folders.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using shell::BrowsingFolders;

// The marker planted in cookies and files; holding_secret later looks for these bytes on disk.
constexpr const char* SECRET = "kv-secret-0123456789abcdef";

// GLib reads the XDG folders once per process, so every test gets the same
// ones and an identifier of its own.
fs::path test_root() {
  // The initializer runs once, on the first call, and sets the XDG variables before any folder is
  // claimed. mkdtemp replaces the X characters inside the string, so it needs a writable buffer.
  static const fs::path root = [] {
    std::string tmpl = (fs::temp_directory_path() / "browsing-folders-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    fs::path dir = tmpl;
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    return dir;
  }();
  return root;
}

// Deletes the shared root after the last test. Errors are ignored, so a failed clean-up does not
// fail the run.
class RemoveTestRoot : public ::testing::Environment {
 public:
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(test_root(), ec);
  }
};
// GoogleTest takes ownership of the environment and deletes it itself, so nothing here does.
[[maybe_unused]] ::testing::Environment* const remove_test_root =
    ::testing::AddGlobalTestEnvironment(new RemoveTestRoot);

std::string identifier() {
  // Called for its effect: the XDG variables must be set before the test makes its first claim.
  test_root();
  // Usable only while a test is running, since current_test_info() is null otherwise. Test names
  // differ, so no two tests share folders or locks.
  return std::string("app.") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

fs::path data_root(const std::string& id) { return test_root() / "data" / id; }
fs::path cache_root(const std::string& id) { return test_root() / "cache" / id; }
// The folder beside the cache root in which further processes of the same identifier get their
// private folders.
fs::path instances(const std::string& id) { return test_root() / "cache" / (id + "-instances"); }

void write_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// Every file under the folders of `id` that holds the secret.
std::vector<fs::path> holding_secret(const std::string& id) {
  std::vector<fs::path> found;
  for (const fs::path& root : {data_root(id), cache_root(id), instances(id)}) {
    // A missing folder sets ec and simply counts as holding nothing, which is what a test expects
    // after a removal. An error in the middle of a walk ends the walk of that root.
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      std::ifstream in(it->path(), std::ios::binary);
      // The raw bytes are searched, not the tables, so a cookie that was deleted but still sits in
      // a free database page or in a log is found too.
      const std::string content{std::istreambuf_iterator<char>(in), {}};
      if (content.find(SECRET) != std::string::npos) found.push_back(it->path());
    }
  }
  return found;
}

// One SQLite connection, closed by the destructor; copying is disabled so that the handle is
// closed once.
class Db {
 public:
  explicit Db(const fs::path& file) { EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK); }
  ~Db() { sqlite3_close(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  void exec(const std::string& sql) {
    char* error = nullptr;
    // A fatal assertion leaves just this method; the calling test goes on, with the failure
    // recorded.
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
  }
  // Gives the first column of the first row, or an empty string when there is no row. The column
  // must not be NULL, because sqlite3_column_text gives a null pointer for that.
  std::string text(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
    std::string out;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

// The cookie database as the network process makes it, with cookies holding
// the secret.
void fill_cookie_db(const fs::path& file, const char* journal_mode) {
  Db db(file);
  // WAL mode is stored in the database file, so connections opened later use it as well. The
  // connection made here closes when the function returns.
  db.exec(std::string("PRAGMA journal_mode=") + journal_mode);
  db.exec(
      "CREATE TABLE IF NOT EXISTS moz_cookies (id INTEGER PRIMARY KEY, name TEXT, value TEXT, "
      "host TEXT, path TEXT, expiry INTEGER, lastAccessed INTEGER, isSecure INTEGER, "
      "isHttpOnly INTEGER, sameSite INTEGER)");
  for (int i = 0; i < 50; ++i) {
    db.exec("INSERT INTO moz_cookies (name, value, host, path) VALUES ('c" + std::to_string(i) +
            "', '" + SECRET + "', 'app.example', '/')");
  }
}

TEST(BrowsingFolders, ForgetWaitsForAWriterAndLeavesASoundEmptyCookieDatabase) {
  const std::string id = identifier();
  const BrowsingFolders owner = BrowsingFolders::claim(id);
  fill_cookie_db(owner.cookie_file(), "DELETE");

  // Another process holds a write transaction that adds one more cookie.
  int ready[2];
  // The pipe tells the parent when the child really holds the write lock; without it,
  // forget_unheld could run before the transaction starts and would have nothing to wait for.
  ASSERT_EQ(::pipe(ready), 0);
  // No connection is open in the parent at this point, as SQLite connections must not be carried
  // across a fork. The child opens its own.
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // The child makes no test assertions; it reports through its exit status. BEGIN IMMEDIATE
    // takes the write lock at once and keeps it through the sleep.
    sqlite3* db = nullptr;
    sqlite3_open(owner.cookie_file().c_str(), &db);
    sqlite3_exec(db,
                 ("BEGIN IMMEDIATE; INSERT INTO moz_cookies (name, value) VALUES ('late', '" +
                  std::string(SECRET) + "')")
                     .c_str(),
                 nullptr, nullptr, nullptr);
    (void)::write(ready[1], "x", 1);
    ::usleep(700 * 1000);
    const int committed = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ::_exit(committed == SQLITE_OK ? 0 : 1);
  }
  char byte = 0;
  // Blocks until the child has begun its transaction and inserted the extra cookie.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);

  BrowsingFolders::forget_unheld(id);
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  EXPECT_EQ(status, 0);  // the writer was not disturbed

  Db db(owner.cookie_file());
  EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
  // 50 cookies were there before and the child committed one more. A count of 0 shows that the
  // delete ran after that commit; had it not waited, the late cookie would remain.
  EXPECT_EQ(db.text("SELECT count(*) FROM moz_cookies"), "0");
  // An empty table is not enough: the deleted values must be gone from the file's free pages too.
  EXPECT_EQ(holding_secret(id), std::vector<fs::path>{});
  db.exec("INSERT INTO moz_cookies (name, value) VALUES ('after', 'v')");  // still in use
}

TEST(BrowsingFolders, ForgetTakesTheDeletedCookiesOutOfAWriteAheadLog) {
  const std::string id = identifier();
  const BrowsingFolders owner = BrowsingFolders::claim(id);
  fill_cookie_db(owner.cookie_file(), "WAL");
  // A process that keeps the database open, as a running network process does.
  Db open(owner.cookie_file());
  // Moves the logged pages into the database file and cuts the log to zero length, so the secret
  // starts out in the main file.
  open.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  // Makes sure the search can find the secret here; otherwise the empty result at the end would
  // prove nothing.
  ASSERT_NE(holding_secret(id), std::vector<fs::path>{});

  BrowsingFolders::forget_unheld(id);
  // Asked through the connection that stayed open, so a running process sees the cookies gone and
  // a sound database without reopening it.
  EXPECT_EQ(open.text("SELECT count(*) FROM moz_cookies"), "0");
  EXPECT_EQ(open.text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(holding_secret(id), std::vector<fs::path>{});
}

TEST(BrowsingFolders, ForgetLeavesTheFoldersOfRunningProcessesAndRemovesTheRest) {
  const std::string id = identifier();
  // The first claim gets the plain folders; later ones, made while it is held, get folders of
  // their own. An optional lets the test end a claim with reset().
  std::optional<BrowsingFolders> owner = BrowsingFolders::claim(id);
  // Each claim holds its lock as another process's would.
  const BrowsingFolders running = BrowsingFolders::claim(id);
  std::optional<BrowsingFolders> ended = BrowsingFolders::claim(id);
  ASSERT_EQ(owner->data_dir(), data_root(id).string());
  ASSERT_NE(running.data_dir(), owner->data_dir());
  ASSERT_NE(ended->data_dir(), running.data_dir());
  for (const BrowsingFolders* folders :
       std::vector<const BrowsingFolders*>{&*owner, &running, &*ended}) {
    // Two files for each of the three claims put the secret in six places.
    write_file(fs::path(folders->data_dir()) / "localstorage" / "origin", SECRET);
    write_file(fs::path(folders->cache_dir()) / "CacheStorage" / "entry", SECRET);
  }
  // Taken before the reset, since the claim's paths cannot be read afterwards.
  const fs::path ended_folder = fs::path(ended->data_dir()).parent_path();
  ended.reset();

  BrowsingFolders::forget_unheld(id);
  EXPECT_FALSE(fs::exists(ended_folder));
  // The ended claim's two files are gone; the two of owner and the two of running remain, as both
  // claims are still held.
  EXPECT_EQ(holding_secret(id).size(), 4U);

  owner.reset();
  BrowsingFolders::forget_unheld(id);
  const auto kept = holding_secret(id);
  // With owner released, its two files go as well and just those of the running claim are left.
  ASSERT_EQ(kept.size(), 2U);
  for (const fs::path& file : kept) {
    // rfind with position 0 matches at the start alone, so this asks whether the path begins with
    // the running claim's folder. Its data and cache both lie under that one parent.
    EXPECT_EQ(file.string().rfind(fs::path(running.data_dir()).parent_path().string(), 0), 0U);
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(data_root(id))) {
    left.push_back(entry.path().filename());
  }
  // Directory order is unspecified, so the names are sorted before the comparison.
  std::sort(left.begin(), left.end());
  // The plain data folder itself stays, with its lock file and the cookie database; the stored
  // site data beside them is removed.
  EXPECT_EQ(left, (std::vector<std::string>{"cookies.sqlite", "owner.lock"}));
  EXPECT_TRUE(fs::is_empty(cache_root(id)));
  // The next claim finds the folders free.
  EXPECT_EQ(BrowsingFolders::claim(id).data_dir(), data_root(id).string());
}

TEST(BrowsingFolders, ASecondProcessWithoutAPrivateFolderKeepsNothingOnDisk) {
  const std::string id = identifier();
  const BrowsingFolders owner = BrowsingFolders::claim(id);
  EXPECT_FALSE(owner.ephemeral());
  // A regular file where the instances folder belongs keeps a private folder from being made. With
  // the plain folders held by owner, the second claim has nowhere left to store anything.
  write_file(instances(id), "not a folder");
  const BrowsingFolders second = BrowsingFolders::claim(id);
  EXPECT_TRUE(second.ephemeral());
  EXPECT_EQ(second.cookie_file(), "");
}

TEST(BrowsingFolders, ACookieDatabaseLeftWiderIsMadePrivate) {
  const std::string id = identifier();
  const fs::path cookies = data_root(id) / "cookies.sqlite";
  write_file(cookies, "");
  // A rollback journal holds copies of database pages, so it can contain cookie values and needs
  // the same protection as the database.
  write_file(data_root(id) / "cookies.sqlite-journal", "");
  // Set explicitly, so the starting mode does not depend on the umask of the test run.
  fs::permissions(cookies, fs::perms(0644));
  fs::permissions(data_root(id) / "cookies.sqlite-journal", fs::perms(0644));
  const BrowsingFolders owner = BrowsingFolders::claim(id);
  struct stat st {};
  ASSERT_EQ(::stat(cookies.c_str(), &st), 0);
  // The mask drops the file type and keeps the permission and special bits, so the mode must be
  // exactly 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600U);
  ASSERT_EQ(::stat((data_root(id) / "cookies.sqlite-journal").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600U);
}

}  // namespace
