// The blocking sign-in workers against a real Secret Service and the fake
// platform over HTTPS (world-run --keyring --handler platform_handler.py).
#include "src/signin/workers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "shared_signin/directory.h"
#include "shared_signin/lock.h"
#include "support.h"

namespace korvo::signin {
// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of WorkerResult. Failure words are quoted and success values are bare, which keeps the two kinds
// apart in a failed comparison.
void PrintTo(const WorkerResult& r, std::ostream* os) {
  if (r.ok()) {
    *os << (r.value() ? "true" : "false");
  } else {
    *os << '"' << r.word() << '"';
  }
}
}  // namespace korvo::signin

namespace {

using namespace korvo::signin;
using namespace signin_test;
using namespace std::chrono_literals;

// Secrets of the fake platform that must never show in a log line.
const std::vector<std::string> kSecrets = {
    "tkt-good-0123456789",   "rt-minted-0123456789",  "acc-session-secret", "adopt-ok-000000001",
    "rt-adopted-0123456789", "rt-stored-good-000001", "lead-space"};

// Looks for each secret as a substring, so one embedded in a longer message is caught too. The
// secret is streamed into the failure text to show which one leaked.
void expect_no_secret(const std::string& log) {
  for (const auto& secret : kSecrets) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// Every test here needs the harness's world. Outside it SetUp skips before dir is set, and
// GoogleTest then doesn't run the test body.
class Workers : public testing::Test {
 protected:
  void SetUp() override {
    if (world().empty()) GTEST_SKIP() << "runs inside tests/harness/world-run";
    dir = resolve_signin_dir();
  }
  std::filesystem::path dir;
};

// Follows one mint from end to end: the token is exchanged for a ticket, the ticket for a session,
// and the session's user and refresh token end up in the store. The log, the stored record, the
// order of requests and the released lock are each checked.
TEST_F(Workers, MintStoresTheUserAndRefreshTokenOfTheSession) {
  StderrCapture err;
  EXPECT_EQ(mint_shared_record(dir, "good"), WorkerResult::done(true));
  // Calling text() also restores standard error, so anything logged after this point is not part
  // of the comparison.
  const std::string log = err.text();
  EXPECT_EQ(log, "[korvo-signin] mint: shared record written\n");
  expect_no_secret(log);
  auto record = stored_record();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->user_id, "u1");
  EXPECT_EQ(record->refresh_token, "rt-minted-0123456789");
  EXPECT_EQ(request_paths(),
            (std::vector<std::string>{"/api/sso/ticket", "/api/sso/client-session"}));
  // Request 1 is the session call. Its body carries the ticket that came back from request 0,
  // which ties the two steps together.
  EXPECT_EQ(requests()[1]["body"], R"({"ticket":"tkt-good-0123456789"})");
  EXPECT_FALSE(std::filesystem::exists(dir / "device.lock"));
}

TEST_F(Workers, MintSendsTheTokenWithItsWhiteSpace) {
  // The platform answers only "Bearer " followed by the token exactly as given.
  EXPECT_EQ(mint_shared_record(dir, " lead-space"), WorkerResult::done(true));
  // The record can exist only if the request succeeded, so a token trimmed on the way would leave
  // nothing to read here.
  EXPECT_EQ(stored_record()->user_id, "u1");
}

TEST_F(Workers, AdoptStoresTheSessionOfTheTicketAsGiven) {
  StderrCapture err;
  EXPECT_EQ(adopt_sso_ticket(dir, "adopt-ok-000000001"), WorkerResult::done(true));
  EXPECT_EQ(stored_record()->refresh_token, "rt-adopted-0123456789");
  // The second adoption replaces the first one's record, and the spaces around the ticket have to
  // reach the platform unchanged, as the request body below shows.
  EXPECT_EQ(adopt_sso_ticket(dir, " spaced-ticket-0001 "), WorkerResult::done(true));
  EXPECT_EQ(stored_record()->user_id, "u3");
  const std::string log = err.text();
  EXPECT_EQ(log,
            "[korvo-signin] adopt: shared record written\n"
            "[korvo-signin] adopt: shared record written\n");
  // Adopting starts from a ticket already in hand, so there is one request per call and none to
  // the ticket path.
  EXPECT_EQ(request_paths(),
            (std::vector<std::string>{"/api/sso/client-session", "/api/sso/client-session"}));
  EXPECT_EQ(requests()[1]["body"], R"({"ticket":" spaced-ticket-0001 "})");
}

TEST_F(Workers, PlatformFailuresGiveTheirWordAndKeepTheStoredRecord) {
  store_record("u-old", "rt-old-record-000001");
  // The raw text is kept rather than the decoded record, so even a rewrite with equal fields but
  // different bytes would be noticed.
  const std::string before = *stored_text();
  struct Case {
    bool mint;
    std::string input;
    std::string word;
  };
  // Each row gives the worker to run, its input and the expected word. Statuses 401 and 403 give
  // "refused", while 500 and 404 give "unavailable". The last row expects "no-vault" although the
  // store itself works, so that word does not always mean a missing store.
  const std::vector<Case> table = {
      {true, "t401", "refused"},
      {true, "t403", "refused"},
      {true, "t500", "unavailable"},
      {true, "tbad", "bad-reply"},
      {true, "tshort", "bad-reply"},
      {true, "unknown-token", "refused"},
      {true, "via:adopt-403-0000001", "refused"},
      {true, "via:adopt-500-0000001", "unavailable"},
      {false, "adopt-401-0000001", "refused"},
      {false, "adopt-403-0000001", "refused"},
      {false, "adopt-500-0000001", "unavailable"},
      {false, "adopt-missing-0001", "bad-reply"},
      {false, "no-such-ticket", "unavailable"},  // 404
      {false, "adopt-short-refresh", "no-vault"},
  };
  for (const auto& c : table) {
    StderrCapture err;
    const WorkerResult got =
        c.mint ? mint_shared_record(dir, c.input) : adopt_sso_ticket(dir, c.input);
    EXPECT_EQ(got, WorkerResult::failed(c.word)) << c.input;
    const std::string log = err.text();
    EXPECT_EQ(log, std::string("[korvo-signin] ") + (c.mint ? "mint: " : "adopt: ") + c.word + "\n")
        << c.input;
    expect_no_secret(log);
    // One old record serves all rows, so a failing row that wrote or cleared the store would also
    // make the rows after it fail here.
    EXPECT_EQ(stored_text(), before) << c.input;
    EXPECT_FALSE(std::filesystem::exists(dir / "device.lock")) << c.input;
  }
}

TEST_F(Workers, EmptyTokenOrTicketIsRefusedBeforeTheLockAndTheNetwork) {
  // The lock is held elsewhere: a worker that tried to take it would say "busy".
  auto held = acquire_device_lock(dir, 1s);
  // Without a lock really held, the loop could not tell an early refusal from a late one, so the
  // test stops here if taking it fails.
  ASSERT_TRUE(held);
  // Blank means Unicode white space too: the last value holds U+3000 and U+00A0. Such input is
  // refused, whereas a token with a leading space and other text is sent as it stands.
  for (const std::string blank : {"", " ", "\t\r\n", "\u3000\u00a0 "}) {
    StderrCapture err;
    EXPECT_EQ(mint_shared_record(dir, blank), WorkerResult::failed("bad-token"));
    EXPECT_EQ(adopt_sso_ticket(dir, blank), WorkerResult::failed("bad-ticket"));
    EXPECT_EQ(err.text(), "[korvo-signin] mint: bad-token\n[korvo-signin] adopt: bad-ticket\n");
  }
  EXPECT_TRUE(requests().empty());
  EXPECT_FALSE(stored_text());
}

TEST_F(Workers, ALockHeldPastTheWaitIsBusyForEveryWorker) {
  store_record("u-old", "rt-old-record-000001");
  // The marker is read before the busy calls, so the later comparison shows that a forget which
  // never got the lock leaves it unchanged.
  const std::int64_t marker = read_signed_out_at(dir);
  auto held = acquire_device_lock(dir, 1s);
  ASSERT_TRUE(held);
  StderrCapture err;
  EXPECT_EQ(mint_shared_record(dir, "good"), WorkerResult::failed("busy"));
  EXPECT_EQ(adopt_sso_ticket(dir, "adopt-ok-000000001"), WorkerResult::failed("busy"));
  // Forgetting takes the same lock as the two writers, so it also gives up without removing the
  // record.
  EXPECT_EQ(forget_shared_record(dir), WorkerResult::failed("busy"));
  EXPECT_EQ(err.text(),
            "[korvo-signin] mint: busy\n[korvo-signin] adopt: busy\n[korvo-signin] forget: busy\n");
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(stored_record()->user_id, "u-old");
  EXPECT_EQ(read_signed_out_at(dir), marker);
  EXPECT_TRUE(std::filesystem::exists(dir / "device.lock"));  // still the other holder's
}

TEST_F(Workers, TwoMintsAtOnceAreSerialisedByTheLock) {
  // The first holds the lock for about a second: the second waits and then runs.
  auto first = std::async(std::launch::async, [&] { return mint_shared_record(dir, "slow1"); });
  // Gives the first mint time to take the lock. Without the pause either task could win it, and
  // the expected final user would depend on scheduling.
  std::this_thread::sleep_for(300ms);
  auto second = std::async(std::launch::async,
                           [&] { return mint_shared_record(dir, "via:adopt-ok-000000001"); });
  EXPECT_EQ(first.get(), WorkerResult::done(true));
  EXPECT_EQ(second.get(), WorkerResult::done(true));
  EXPECT_EQ(stored_record()->user_id, "u2");  // the second one's, written last
  // Each ticket request is followed by its own session request. Runs that overlapped could log two
  // ticket requests in a row.
  EXPECT_EQ(request_paths(),
            (std::vector<std::string>{"/api/sso/ticket", "/api/sso/client-session",
                                      "/api/sso/ticket", "/api/sso/client-session"}));

  // Held for longer than the wait: the second gives up with "busy".
  auto slow = std::async(std::launch::async, [&] { return mint_shared_record(dir, "slow5"); });
  std::this_thread::sleep_for(300ms);
  // Runs on this thread while the slow mint still holds the lock. The slow one must then finish
  // normally, so a waiter that gives up does not disturb the holder.
  EXPECT_EQ(mint_shared_record(dir, "good"), WorkerResult::failed("busy"));
  EXPECT_EQ(slow.get(), WorkerResult::done(true));
}

TEST_F(Workers, ForgetRemovesTheRecordTellsThePlatformAndRaisesTheMarker) {
  store_record("u-old", "rt-old-record-000001");
  // A low starting value makes the first advance visible: the marker has to rise above 1000.
  write_marker(1000);
  StderrCapture err;
  EXPECT_EQ(forget_shared_record(dir), WorkerResult::done(true));
  const std::int64_t after_first = read_signed_out_at(dir);
  EXPECT_GT(after_first, 1000);
  EXPECT_FALSE(stored_text());
  EXPECT_EQ(request_paths(), std::vector<std::string>{"/api/auth/logout"});

  // Nothing stored: false, nothing sent, and the marker still advances.
  EXPECT_EQ(forget_shared_record(dir), WorkerResult::done(false));
  // The comparison is strict, so two forgets in quick succession must still leave two different,
  // rising values.
  EXPECT_GT(read_signed_out_at(dir), after_first);
  // The count is still 1 from the first call, which shows that the second forget sent no logout.
  EXPECT_EQ(request_paths().size(), 1u);
  const std::string log = err.text();
  EXPECT_EQ(log, "[korvo-signin] forget: record removed\n[korvo-signin] forget: no record\n");
  expect_no_secret(log);
}

// World without a Secret Service: a session bus on which nothing answers.
TEST_F(Workers, NoStoreGivesNoVault) {
  StderrCapture err;
  EXPECT_EQ(mint_shared_record(dir, "good"), WorkerResult::failed("no-vault"));
  EXPECT_EQ(adopt_sso_ticket(dir, "adopt-ok-000000001"), WorkerResult::failed("no-vault"));
  EXPECT_EQ(forget_shared_record(dir), WorkerResult::failed("no-vault"));
  EXPECT_EQ(err.text(),
            "[korvo-signin] mint: no-vault\n[korvo-signin] adopt: no-vault\n"
            "[korvo-signin] forget: no-vault\n");
  // The lock file must be gone after failures too, or the next worker would have to wait for it.
  EXPECT_FALSE(std::filesystem::exists(dir / "device.lock"));
}

}  // namespace
