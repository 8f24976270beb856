/*
 * Tests how the shared sign-in directory is chosen and how its two files, the signed-out-at marker
 * and device.lock, are handled. The path comes from environment variables and is then passed to
 * each call. Reading the marker gives 0 for anything unusable, raising it writes a time larger
 * than the stored one, and taking the lock leaves the process id in the lock file. Further tests
 * plant links and files of another owner to check that they are not used; these need root and are
 * skipped without it.
 */
#include "shared_signin/directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

#include "marker.h"
#include "shared_signin/lock.h"
#include "test_support.h"

namespace {

using korvo::signin::acquire_device_lock;
using korvo::signin::LockError;
using korvo::signin::now_ms;
using korvo::signin::raise_signed_out_at;
using korvo::signin::read_signed_out_at;
using korvo::signin::resolve_signin_dir;
using signin_test::ScopedEnv;
using signin_test::TempDir;

// One environment and the directory expected from it. A null value stands for a variable that is
// not set, as opposed to an empty one.
struct DirCase {
  const char* signin_dir;
  const char* runtime_dir;
  const char* tmpdir;
  const char* home;
  const char* expected;
};

class ResolveDir : public testing::TestWithParam<DirCase> {};

TEST_P(ResolveDir, FollowsTheEnvironment) {
  const DirCase& c = GetParam();
  ScopedEnv a("KORVO_SIGNIN_DIR", c.signin_dir);
  ScopedEnv b("XDG_RUNTIME_DIR", c.runtime_dir);
  ScopedEnv t("TMPDIR", c.tmpdir);
  ScopedEnv h("HOME", c.home);
  EXPECT_EQ(resolve_signin_dir().string(), c.expected);
}

// KORVO_SIGNIN_DIR is taken as it is. Otherwise the base is XDG_RUNTIME_DIR, then TMPDIR, then
// /tmp, with an empty variable treated like an unset one. The suffix follows HOME and not the
// base; an unset, an empty and a non-UTF-8 HOME share the same one.
INSTANTIATE_TEST_SUITE_P(
    Table, ResolveDir,
    testing::Values(DirCase{"/tmp/x", "/run/user/1000", nullptr, "/home/user", "/tmp/x"},
                    DirCase{"", "/run/user/1000", nullptr, "/home/user",
                            "/run/user/1000/korvo-signin-09ba673d"},
                    DirCase{nullptr, "/run/user/1000", nullptr, "/root",
                            "/run/user/1000/korvo-signin-d5b83f0a"},
                    DirCase{nullptr, "/run/user/1000", nullptr, nullptr,
                            "/run/user/1000/korvo-signin-84222325"},
                    DirCase{nullptr, "/run/user/1000", nullptr, "/home/\xff",
                            "/run/user/1000/korvo-signin-84222325"},
                    DirCase{nullptr, "", nullptr, "/home/user", "/tmp/korvo-signin-09ba673d"},
                    DirCase{nullptr, nullptr, nullptr, "/home/user", "/tmp/korvo-signin-09ba673d"},
                    DirCase{nullptr, nullptr, "/var/tmp", "/root",
                            "/var/tmp/korvo-signin-d5b83f0a"},
                    DirCase{nullptr, nullptr, "", "/root", "/tmp/korvo-signin-d5b83f0a"},
                    DirCase{nullptr, nullptr, nullptr, "", "/tmp/korvo-signin-84222325"}));

TEST(NowMs, IsTheWallClockInMilliseconds) {
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const std::int64_t now = now_ms();
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // The two readings enclose the call and are cut to milliseconds in the same way, so equal values
  // are fine.
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

struct MarkerCase {
  const char* content;  // nullptr: no file
  std::size_t size;
  std::int64_t expected;
};

class ReadMarker : public testing::TestWithParam<MarkerCase> {};

TEST_P(ReadMarker, ParsesOrGivesZero) {
  TempDir dir;
  const MarkerCase& c = GetParam();
  if (c.content != nullptr) {
    // The size is passed on because the content may hold a NUL byte, where a C string would end.
    signin_test::write_file(dir.path() / "signed-out-at", std::string(c.content, c.size));
  }
  EXPECT_EQ(read_signed_out_at(dir.path()), c.expected);
}

// sizeof counts a NUL inside the literal and the 1 takes off the closing one, so "4", NUL, "2" has
// size 3; strlen would stop at 1 and turn the row into a valid "4".
#define MARKER(text, value) \
  MarkerCase { text, sizeof(text) - 1, value }

// The number may have white space around it, Unicode spaces included, and one sign; anything else,
// or a value outside 64 bits, gives 0. Some literals are split because an escape would otherwise
// swallow the digits after it: "\x83" followed by 42 would be read as one long hex escape.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadMarker,
    testing::Values(MARKER(" 1712345678901\n", 1712345678901), MARKER("+5", 5), MARKER("-5", -5),
                    MARKER("+", 0), MARKER("-", 0), MARKER("1.5", 0), MARKER("1 2", 0),
                    MARKER("++5", 0), MARKER("0x10", 0), MARKER("9223372036854775807\n", INT64_MAX),
                    MARKER("9223372036854775808", 0), MARKER("-9223372036854775808", INT64_MIN),
                    MARKER("-9223372036854775809", 0), MARKER("", 0), MARKER(" \n\t ", 0),
                    MARKER("\xe2\x80\x83"
                           "42\xc2\xa0",
                           42),  // em space and no-break space
                    MARKER("42\xff", 0),
                    MARKER("4\0"
                           "2",
                           0),
                    MarkerCase{nullptr, 0, 0}));

TEST(ReadMarker, MissingDirectoryGivesZero) {
  TempDir dir;
  EXPECT_EQ(read_signed_out_at(dir.path() / "absent"), 0);
}

TEST(RaiseMarker, CreatesTheDirectoryAndWritesNow) {
  TempDir dir;
  // Neither "a" nor "b" exists yet, so the parents have to be created as well.
  const auto target = dir.path() / "a" / "b";
  const std::int64_t before = now_ms();
  raise_signed_out_at(target);
  const auto text = signin_test::read_file(target / "signed-out-at");
  ASSERT_TRUE(text);
  ASSERT_FALSE(text->empty());
  EXPECT_EQ(text->back(), '\n');
  // stoll stops at the newline checked above.
  const std::int64_t written = std::stoll(*text);
  EXPECT_GE(written, before);
  EXPECT_LE(written, now_ms());
}

TEST(RaiseMarker, AlwaysGrows) {
  TempDir dir;
  // The stored time is 1000 seconds ahead, so the current time would lower it. The marker becomes
  // the old value plus 1 instead, and plus 2 after the second call.
  const std::int64_t future = now_ms() + 1'000'000;
  signin_test::write_file(dir.path() / "signed-out-at", std::to_string(future) + "\n");
  raise_signed_out_at(dir.path());
  EXPECT_EQ(read_signed_out_at(dir.path()), future + 1);
  raise_signed_out_at(dir.path());
  EXPECT_EQ(signin_test::read_file(dir.path() / "signed-out-at"),
            std::to_string(future + 2) + "\n");
}

TEST(RaiseMarker, StaysAtTheLargestValue) {
  TempDir dir;
  // Adding 1 here would overflow, so the marker has to stay where it is.
  signin_test::write_file(dir.path() / "signed-out-at", "9223372036854775807\n");
  raise_signed_out_at(dir.path());
  EXPECT_EQ(read_signed_out_at(dir.path()), INT64_MAX);
}

// The sign-in directory may fall back to a shared temporary directory, where
// another user could create it first or plant links in it.
class PlantedDir : public testing::Test {
 protected:
  void SetUp() override {
    // Giving a file to another user with chown takes root. Skipping in SetUp also skips the test's
    // body.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant files of another owner";
  }
  static constexpr uid_t kOther = 65534;
  TempDir tmp;
  // Built from `tmp`, which must therefore be declared first. Only the path is set here; each test
  // creates the entry in its own way.
  std::filesystem::path dir = tmp.path() / "korvo-signin-0000abcd";
};

TEST_F(PlantedDir, ForeignDirectoryIsRefused) {
  ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
  // mkdir applies the umask to its mode, so chmod is needed to get exactly 0777.
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  ASSERT_EQ(::chown(dir.c_str(), kOther, kOther), 0);
  signin_test::write_file(dir / "signed-out-at", "99\n");

  auto lock = acquire_device_lock(dir, std::chrono::milliseconds(0));
  ASSERT_FALSE(lock);
  // The refusal is an I/O error, which sets it apart from a lock that someone else holds.
  EXPECT_EQ(lock.error().kind, LockError::Kind::Io);
  EXPECT_EQ(read_signed_out_at(dir), 0);
  // Raising the marker reports nothing to the caller; in a refused directory it leaves the file as
  // it was.
  raise_signed_out_at(dir);
  EXPECT_EQ(signin_test::read_file(dir / "signed-out-at"), "99\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "device.lock"));
  EXPECT_EQ(signin_test::mode_of(dir), 0777u);
}

TEST_F(PlantedDir, LinkedDirectoryIsRefused) {
  const auto elsewhere = tmp.path() / "elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
  signin_test::write_file(elsewhere / "signed-out-at", "77\n");
  // The target belongs to the test's own user, so the link alone is the reason for the refusal.
  // Following it would show as 77 in the read or as a changed file or mode in the target.
  std::filesystem::create_directory_symlink(elsewhere, dir);

  auto lock = acquire_device_lock(dir, std::chrono::milliseconds(0));
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, LockError::Kind::Io);
  EXPECT_EQ(read_signed_out_at(dir), 0);
  raise_signed_out_at(dir);
  EXPECT_EQ(signin_test::read_file(elsewhere / "signed-out-at"), "77\n");
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "device.lock"));
  EXPECT_EQ(signin_test::mode_of(elsewhere), 0755u);
}

TEST_F(PlantedDir, OwnDirectoryIsTightenedTo0700) {
  ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  // A directory of our own is accepted despite its open mode, but taking the lock closes it to
  // others.
  auto lock = acquire_device_lock(dir, std::chrono::milliseconds(0));
  ASSERT_TRUE(lock);
  EXPECT_EQ(signin_test::mode_of(dir), 0700u);
}

TEST_F(PlantedDir, LinkedOrForeignMarkerIsNeitherReadNorWritten) {
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const auto outside = tmp.path() / "outside";
  signin_test::write_file(outside, "555\n");
  std::filesystem::create_symlink(outside, dir / "signed-out-at");
  // The directory itself is fine here; 555 would mean that the link had been followed.
  EXPECT_EQ(read_signed_out_at(dir), 0);
  raise_signed_out_at(dir);
  EXPECT_EQ(signin_test::read_file(outside), "555\n");

  // This removes the link and not its target. Were it still there, the next write could go through
  // it to the outside file.
  std::filesystem::remove(dir / "signed-out-at");
  signin_test::write_file(dir / "signed-out-at", "666\n");
  ASSERT_EQ(::chown((dir / "signed-out-at").c_str(), kOther, kOther), 0);
  EXPECT_EQ(read_signed_out_at(dir), 0);
  raise_signed_out_at(dir);
  EXPECT_EQ(signin_test::read_file(dir / "signed-out-at"), "666\n");
}

TEST_F(PlantedDir, LockEntriesNotOursAreReplacedWithoutFollowing) {
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const auto outside = tmp.path() / "victim";
  // The target does not exist, so opening the lock through the link could create it. Its absence
  // below shows that the link was replaced.
  std::filesystem::create_symlink(outside, dir / "device.lock");
  auto lock = acquire_device_lock(dir, std::chrono::milliseconds(0));
  ASSERT_TRUE(lock);
  EXPECT_FALSE(std::filesystem::exists(outside));
  // Released by hand because the assignment below runs the new attempt before it drops the old
  // lock, and with no waiting time that attempt could find the lock still taken.
  lock.value().release();

  // A fresh file of another user in our own directory is not a lock of ours.
  signin_test::write_file(dir / "device.lock", "1\n");
  ASSERT_EQ(::chown((dir / "device.lock").c_str(), kOther, kOther), 0);
  lock = acquire_device_lock(dir, std::chrono::milliseconds(0));
  ASSERT_TRUE(lock);
  // The lock file now holds our process id in place of the planted "1".
  EXPECT_EQ(signin_test::read_file(dir / "device.lock"), std::to_string(::getpid()) + "\n");
}

// Runs `body` in a child whose view of `dir` is mounted read-only, so that
// setting the directory's mode fails there; gives the child's exit code.
int in_read_only_mount(const std::filesystem::path& dir,
                       int (*body)(const std::filesystem::path&)) {
  // The mounts are made in a child, so the test process keeps its own view of the file system.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The order matters: a mount namespace of its own first, then private mounts so that nothing
    // spreads back, then a bind of the directory onto itself to make it a mount point, and last
    // the read-only remount of that point. Exit code 125 means that one of these steps failed, and
    // _exit skips the cleanup handlers inherited from the parent.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      ::_exit(125);
    }
    ::_exit(body(dir));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal has no exit code and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A mode that cannot be set is no reason to refuse the directory.
TEST_F(PlantedDir, ModeThatCannotBeSetIsIgnored) {
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  signin_test::write_file(dir / "signed-out-at", "42\n");
  // The lambda captures nothing, so it converts to the plain function pointer that the helper
  // takes.
  const int code = in_read_only_mount(dir, [](const std::filesystem::path& d) {
    // Checks the premise first: if the mode can be set, the test would prove nothing, and code 3
    // tells that apart from a wrong marker value.
    if (::chmod(d.c_str(), 0700) == 0) return 3;  // the mode could be set after all
    return read_signed_out_at(d) == 42 ? 0 : 1;
  });
  if (code == 125) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(signin_test::mode_of(dir), 0755u);
}

// A directory the user names in KORVO_SIGNIN_DIR: a link to it is followed
// and its mode is set to 0700; files in it are still never linked.
TEST(ChosenDir, IsFollowedAndTightenedTo0700) {
  TempDir tmp;
  const auto chosen = tmp.path() / "shared-signin";
  ASSERT_EQ(::mkdir(chosen.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(chosen.c_str(), 0755), 0);
  const auto link = tmp.path() / "via-link";
  // The same kind of link that PlantedDir expects to be refused; what differs is that the variable
  // names it.
  std::filesystem::create_directory_symlink(chosen, link);
  signin_test::ScopedEnv env("KORVO_SIGNIN_DIR", link.c_str());

  // The path goes through resolve_signin_dir() so that it is the one the variable names.
  auto lock = acquire_device_lock(resolve_signin_dir(), std::chrono::milliseconds(0));
  ASSERT_TRUE(lock);
  EXPECT_TRUE(std::filesystem::exists(chosen / "device.lock"));
  // The mode is checked on the link's target, the directory that really holds the lock file.
  EXPECT_EQ(signin_test::mode_of(chosen), 0700u);
}

}  // namespace
