/*
 * Runs the device lock against real files: what acquire_device_lock writes, how long it waits,
 * which entries it takes over and when its file goes away. A foreign holder is played by a
 * device.lock written by hand with a chosen modification time, because the age of a regular file
 * decides between busy and takeover. Each test has its own TempDir, so no test sees another's
 * lock. The last test spawns the worker program many times over one directory and judges exclusion
 * by exit codes and a counter.
 */
#include "shared_signin/lock.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using korvo::signin::acquire_device_lock;
using korvo::signin::DeviceLock;
using korvo::signin::LockError;
using signin_test::TempDir;
using Clock = std::chrono::steady_clock;

TEST(DeviceLock, WritesThePidAndRemovesTheFileOnRelease) {
  TempDir tmp;
  // Neither "nested" nor the directory below it exists yet, so the call has to create both.
  const auto dir = tmp.path() / "nested" / "korvo-signin-0000abcd";
  auto lock = acquire_device_lock(dir, std::chrono::seconds(3));
  ASSERT_TRUE(lock);
  EXPECT_TRUE(lock.value().held());
  EXPECT_EQ(lock.value().path(), dir / "device.lock");
  EXPECT_EQ(signin_test::read_file(dir / "device.lock"), std::to_string(::getpid()) + "\n");
  EXPECT_EQ(signin_test::mode_of(dir), 0700u);
  // The guard is still alive at the checks that follow, so a missing file proves release() itself
  // removed it and not the destructor.
  lock.value().release();
  EXPECT_FALSE(lock.value().held());
  EXPECT_FALSE(std::filesystem::exists(dir / "device.lock"));
}

TEST(DeviceLock, ReleaseTwiceAndDestroyAfterReleaseRemoveOnlyOnce) {
  TempDir tmp;
  {
    auto first = acquire_device_lock(tmp.path(), std::chrono::seconds(1));
    ASSERT_TRUE(first);
    first.value().release();
    // Someone else takes the lock now; our later releases must not touch it.
    auto second = acquire_device_lock(tmp.path(), std::chrono::seconds(1));
    ASSERT_TRUE(second);
    // The path now belongs to second. A guard that unlinked by path on every release would delete
    // that file, and the next check would fail.
    first.value().release();
    EXPECT_TRUE(std::filesystem::exists(tmp.path() / "device.lock"));
    // The block ends in reverse order of declaration: moved, then second, then first. Only second
    // still holds the lock, so its destructor has to clear the path.
    DeviceLock moved = std::move(first.value());
    (void)moved;
  }
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "device.lock"));
}

TEST(DeviceLock, DestroyingAHeldGuardReleases) {
  TempDir tmp;
  { auto lock = acquire_device_lock(tmp.path(), std::chrono::seconds(1)); }
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "device.lock"));
}

TEST(DeviceLock, FreshForeignLockAnswersBusyAfterTheWait) {
  TempDir tmp;
  signin_test::write_file(tmp.path() / "device.lock", "1\n");
  // One second old now and about four after the wait, far below the 20 s limit, so the file cannot
  // turn stale while the call waits.
  signin_test::set_mtime_ago(tmp.path() / "device.lock", 1);
  const auto start = Clock::now();
  auto lock = acquire_device_lock(tmp.path(), std::chrono::seconds(3));
  const auto waited = Clock::now() - start;
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, LockError::Kind::Busy);
  EXPECT_GE(waited, std::chrono::seconds(3));
  EXPECT_LT(waited, std::chrono::milliseconds(3500));
  // Giving up must leave the other holder's file as it was.
  EXPECT_EQ(signin_test::read_file(tmp.path() / "device.lock"), "1\n");
}

struct StaleCase {
  // How far back the modification time is set; -60 puts it a minute into the future, which has to
  // count as fresh.
  double age_seconds;
  bool taken;
};

class StaleLock : public testing::TestWithParam<StaleCase> {};

// The boundary is 20 s; each side is tested 100 ms away from it.
TEST_P(StaleLock, OnlyLocksOlderThanTwentySecondsAreTakenOver) {
  TempDir tmp;
  const auto file = tmp.path() / "device.lock";
  signin_test::write_file(file, "1\n");
  signin_test::set_mtime_ago(file, GetParam().age_seconds);
  const auto start = Clock::now();
  // With no wait, the age at the call decides. A longer wait would let the 19.9 s file pass 20 s
  // and be taken.
  auto lock = acquire_device_lock(tmp.path(), std::chrono::milliseconds(0));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(static_cast<bool>(lock), GetParam().taken);
  if (lock) {
    EXPECT_EQ(signin_test::read_file(file), std::to_string(::getpid()) + "\n");
  } else {
    EXPECT_EQ(lock.error().kind, LockError::Kind::Busy);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, StaleLock,
                         testing::Values(StaleCase{21, true}, StaleCase{20.1, true},
                                         StaleCase{19.9, false}, StaleCase{1, false},
                                         StaleCase{-60, false}));

// A lock entry that is not a regular file is abandoned whatever its age; it
// is replaced without following it.
enum class Entry { DanglingLink, LinkToAFile, Fifo, EmptyDirectory };

class ForeignLockEntry : public testing::TestWithParam<Entry> {};

TEST_P(ForeignLockEntry, IsReplacedAtOnceWithoutFollowingIt) {
  TempDir tmp;
  const auto dir = tmp.path() / "signin";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const auto entry = dir / "device.lock";
  // Lies beside the lock directory, so that anything written through a link shows up here.
  const auto outside = tmp.path() / "outside";
  switch (GetParam()) {
    case Entry::DanglingLink:
      // The target is never created: an open that followed the link could create it, which the
      // last check would notice.
      std::filesystem::create_symlink(outside, entry);
      break;
    case Entry::LinkToAFile:
      signin_test::write_file(outside, "keep\n");
      std::filesystem::create_symlink(outside, entry);
      break;
    case Entry::Fifo:
      // Opening a FIFO normally blocks until the other end is opened, so code that simply opened
      // the entry could hang here.
      ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
      break;
    case Entry::EmptyDirectory:
      ASSERT_EQ(::mkdir(entry.c_str(), 0700), 0);
      break;
  }
  auto lock = acquire_device_lock(dir, std::chrono::milliseconds(0));
  ASSERT_TRUE(lock);
  // symlink_status looks at the entry itself; plain status would follow a surviving link to a
  // regular file and pass.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(entry)));
  EXPECT_EQ(signin_test::read_file(entry), std::to_string(::getpid()) + "\n");
  if (GetParam() == Entry::LinkToAFile) {
    EXPECT_EQ(signin_test::read_file(outside), "keep\n");
  } else {
    EXPECT_FALSE(std::filesystem::exists(outside));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ForeignLockEntry,
                         testing::Values(Entry::DanglingLink, Entry::LinkToAFile, Entry::Fifo,
                                         Entry::EmptyDirectory));

TEST(DeviceLock, DirectoryBelowARegularFileIsIoAtOnce) {
  TempDir tmp;
  signin_test::write_file(tmp.path() / "file", "x");
  const auto start = Clock::now();
  // No amount of waiting can make a directory below a regular file, so the error must come without
  // using up the 3 s.
  auto lock = acquire_device_lock(tmp.path() / "file" / "signin", std::chrono::seconds(3));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(200));
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, LockError::Kind::Io);
}

TEST(DeviceLock, ExcludesOtherHoldersInTheSameProcess) {
  TempDir tmp;
  auto first = acquire_device_lock(tmp.path(), std::chrono::seconds(1));
  ASSERT_TRUE(first);
  // The holder is this very process, so a lock owned per process, as POSIX record locks are, would
  // wrongly succeed here.
  auto second = acquire_device_lock(tmp.path(), std::chrono::milliseconds(100));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, LockError::Kind::Busy);
}

// 16 processes each take the lock 200 times and bump a counter inside it;
// every holder also claims a marker file exclusively to catch an overlap.
TEST(DeviceLock, SixteenProcessesNeverOverlap) {
  TempDir tmp;
  const auto dir = tmp.path() / "signin";
  const auto counter = tmp.path() / "counter";
  signin_test::write_file(counter, "0");
  constexpr int kProcesses = 16;
  constexpr int kRounds = 200;
  std::vector<pid_t> children;
  children.reserve(kProcesses);
  for (int i = 0; i < kProcesses; ++i) {
    std::vector<std::string> args = {SIGNIN_LOCK_WORKER, dir.string(), counter.string(),
                                     std::to_string(kRounds)};
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    // argv only points into the strings of args, so args must stay unchanged until posix_spawn
    // returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, SIGNIN_LOCK_WORKER, nullptr, nullptr, argv.data(), environ), 0);
    children.push_back(pid);
  }
  int failures = 0;
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The worker returns 1 for an overlap and 3 for an I/O error; death by a signal counts as a
    // failure too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
  }
  EXPECT_EQ(failures, 0);
  // 16 * 200 = 3200. Two holders reading the same value would both write the same successor and
  // leave the total short.
  EXPECT_EQ(signin_test::read_file(counter), std::to_string(kProcesses * kRounds));
  EXPECT_FALSE(std::filesystem::exists(dir / "device.lock"));
}

}  // namespace
