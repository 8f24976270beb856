// The start-up hand-off against a real Secret Service and the fake platform
// over HTTPS (world-run --keyring --handler platform_handler.py).
#include "src/signin/handoff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "product_config.h"
#include "shared_signin/directory.h"
#include "shared_signin/lock.h"
#include "src/signin/watcher.h"
#include "support.h"
#include "tests/shared-signin/test_support.h"

namespace {

using namespace korvo::signin;
using namespace signin_test;
using namespace std::chrono_literals;

const std::string kStart(korvo::product::PANEL_URL);
const std::string kOrigin(korvo::product::PLATFORM_ORIGIN);
// The ticket of "acc-renewed-good", percent-encoded.
const std::string kTicketParam = "tkt-handoff-0123%2B%2F%3D%3F";

// The full log line expected when start-up falls back to the app's own sign-in; the word names the
// reason.
std::string own_sign_in(const std::string& word) {
  return "[korvo-signin] start: own sign-in (" + word + ")\n";
}

// Outside a test world the tests are skipped, because they need its keyring and fake platform.
class Handoff : public testing::Test {
 protected:
  void SetUp() override {
    if (world().empty()) GTEST_SKIP() << "runs inside tests/harness/world-run";
    dir = resolve_signin_dir();
    // This value is global to the process, so a marker seen by an earlier test would otherwise
    // leak into this one.
    last_seen_signout.exchange(0);
  }
  std::filesystem::path dir;
};

// The value " 0 " shows that spaces around the switch are ignored. A usable record and a marker
// are both present, so the checks prove that neither is acted on.
TEST_F(Handoff, SwitchOffOnlyLogsAndKeepsTheStartAddress) {
  ScopedEnv off("KORVO_SHARED_SIGNIN", " 0 ");
  store_record("u9", "rt-stored-good-000001");
  write_marker(5000);
  StderrCapture err;
  EXPECT_EQ(StartupHandoff(kStart), kStart);
  EXPECT_EQ(err.text(), "[korvo-signin] start: off\n");
  EXPECT_EQ(last_seen_signout.load(), 0);
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(stored_record()->refresh_token, "rt-stored-good-000001");
}

TEST_F(Handoff, StoredRecordIsRenewedAndExchangedForTheHandOffAddress) {
  store_record("u9", "rt-stored-good-000001");
  const std::int64_t stored_at = stored_record()->updated_at;
  write_marker(5000);
  // Has a path, a query and a fragment, which must all come back inside the encoded next value:
  // "?" as %3F, "=" as %3D, "&" as %26 and "#" as %23.
  const std::string start = kOrigin + "/app/construction/deep?standalone=1&sv=2#top";
  StderrCapture err;
  const std::string first = StartupHandoff(start);
  EXPECT_EQ(first, kOrigin + "/api/sso/session?ticket=" + kTicketParam +
                       "&next=%2Fapp%2Fconstruction%2Fdeep%3Fstandalone%3D1%26sv%3D2%23top");
  const std::string log = err.text();
  EXPECT_EQ(log, "[korvo-signin] start: shared session \u2192 ticket hand-off\n");
  // The ticket is a credential and must not reach the log.
  EXPECT_EQ(log.find("tkt-handoff"), std::string::npos);
  EXPECT_EQ(last_seen_signout.load(), 5000);

  auto renewed = stored_record();
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->user_id, "u9");
  EXPECT_EQ(renewed->refresh_token, "rt-renewed-0123456789");
  // Not strictly greater, as both writes can fall on the same clock reading.
  EXPECT_GE(renewed->updated_at, stored_at);
  // The order matters: the stored token is renewed first, then the ticket is requested. The first
  // body carries the old token, while the store ends up with the renewed one.
  EXPECT_EQ(request_paths(), (std::vector<std::string>{"/api/auth/refresh", "/api/sso/ticket"}));
  EXPECT_EQ(requests()[0]["body"], R"({"refreshToken":"rt-stored-good-000001"})");
  EXPECT_FALSE(std::filesystem::exists(dir / "device.lock"));
}

TEST_F(Handoff, NoRecordMakesNoRequest) {
  StderrCapture err;
  EXPECT_EQ(StartupHandoff(kStart), kStart);
  EXPECT_EQ(err.text(), own_sign_in("no-record"));
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(std::filesystem::is_directory(dir));  // the lock was taken there
  EXPECT_FALSE(std::filesystem::exists(dir / "device.lock"));
}

TEST_F(Handoff, AnInvalidStoredRecordCountsAsNone) {
  // This text has no refresh_token. The store itself works, so the word is "no-record" and not
  // "no-vault".
  ASSERT_FALSE(write_vault_text(make_vault_spec(), R"({"v":1,"user_id":"u9"})"));
  StderrCapture err;
  EXPECT_EQ(StartupHandoff(kStart), kStart);
  EXPECT_EQ(err.text(), own_sign_in("no-record"));
  EXPECT_TRUE(requests().empty());
}

// Each row stores a token that makes the fake platform answer in a certain way, then checks the
// log word, the number of requests and what is left in the store. One request means the renewal
// ended it; two mean the ticket step was reached.
TEST_F(Handoff, FailuresGiveTheirWordAndLeaveTheStoreAsTheySay) {
  // Kept means the same token and time as before, Renewed the new token for the same user, and
  // Deleted no stored text at all.
  enum class After { Kept, Renewed, Deleted };
  struct Case {
    std::string stored;
    std::string word;
    After after;
    std::size_t requests;
  };
  const std::vector<Case> table = {
      {"rt-stored-401-000001", "refused", After::Deleted, 1},
      {"rt-stored-403-000001", "refused", After::Deleted, 1},
      {"rt-stored-500-000001", "offline", After::Kept, 1},
      {"rt-stored-unknown-01", "offline", After::Kept, 1},  // 404
      {"rt-stored-norefresh01", "offline", After::Kept, 1},
      {"rt-stored-number-0001", "offline", After::Kept, 1},
      {"rt-stored-short-00001", "no-vault", After::Kept, 1},
      {"rt-stored-t503-000001", "offline", After::Renewed, 2},
      {"rt-stored-t403-000001", "refused", After::Deleted, 2},
  };
  // For "rt-stored-t503-000001" the renewal succeeds and only the ticket fails, so the new token
  // must remain stored. With "rt-stored-t403-000001" the ticket is refused, and the record goes
  // even though it was just renewed.
  for (const auto& c : table) {
    store_record("u9", c.stored);
    const std::int64_t stored_at = stored_record()->updated_at;
    // The request log grows over the whole run, so rows compare the difference.
    const std::size_t seen = requests().size();
    StderrCapture err;
    EXPECT_EQ(StartupHandoff(kStart), kStart) << c.stored;
    const std::string log = err.text();
    EXPECT_EQ(log, own_sign_in(c.word)) << c.stored;
    EXPECT_EQ(requests().size() - seen, c.requests) << c.stored;
    auto after = stored_record();
    switch (c.after) {
      case After::Kept:
        ASSERT_TRUE(after) << c.stored;
        EXPECT_EQ(after->refresh_token, c.stored);
        EXPECT_EQ(after->updated_at, stored_at) << c.stored;
        break;
      case After::Renewed:
        ASSERT_TRUE(after) << c.stored;
        EXPECT_EQ(after->refresh_token, "rt-renewed-0123456789");
        EXPECT_EQ(after->user_id, "u9");
        break;
      case After::Deleted:
        // Looks at the raw text, since an invalid leftover would also read as no record.
        EXPECT_FALSE(stored_text()) << c.stored;
        break;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "device.lock")) << c.stored;
  }
  // After a refusal the next start finds nothing.
  store_record("u9", "rt-stored-401-000001");
  (void)StartupHandoff(kStart);
  // Capturing starts after the refused start, so only the second start's line is compared.
  StderrCapture err;
  EXPECT_EQ(StartupHandoff(kStart), kStart);
  EXPECT_EQ(err.text(), own_sign_in("no-record"));
}

TEST_F(Handoff, ALockHeldElsewhereIsBusyAndTheMarkerIsStillSeeded) {
  store_record("u9", "rt-stored-good-000001");
  // The whole stored text is compared later, so even a changed time would show.
  const std::string before = *stored_text();
  write_marker(7777);
  // The lock is taken by the test itself and stays in scope during the start. The marker does not
  // depend on it: 7777 is still taken over, so a sign-out that predates this start does not look
  // new.
  auto held = acquire_device_lock(dir, 1s);
  ASSERT_TRUE(held);
  StderrCapture err;
  EXPECT_EQ(StartupHandoff(kStart), kStart);
  EXPECT_EQ(err.text(), own_sign_in("busy"));
  EXPECT_EQ(last_seen_signout.load(), 7777);
  EXPECT_EQ(stored_text(), before);
  EXPECT_TRUE(requests().empty());
}

// World without a Secret Service.
TEST_F(Handoff, NoStoreGivesNoVault) {
  // A store that cannot be reached must give a different word from an empty one, and no request
  // may be sent.
  const std::size_t seen = requests().size();
  StderrCapture err;
  EXPECT_EQ(StartupHandoff(kStart), kStart);
  EXPECT_EQ(err.text(), own_sign_in("no-vault"));
  EXPECT_EQ(requests().size(), seen);
}

}  // namespace
