// Real HTTPS against the fake platform of a test world (tests/harness):
// world-run --handler platform_handler.py [--keyring] -- this binary.
#include "shared_signin/net.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "marker.h"
#include "product_config.h"
#include "shared_signin/config.h"
#include "shared_signin/directory.h"
#include "shared_signin/lock.h"
#include "shared_signin/record.h"
#include "shared_signin/vault.h"
#include "test_support.h"
#include "vault_support.h"

namespace {

using namespace korvo::signin;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using signin_test::requests;
using signin_test::world;

const std::string kToken = "rt_0123456789abcdef";

// Base of the tests that need the fake platform. It remembers how long the request log was at the
// start, so that each test judges only its own requests.
class Platform : public testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from this function only. A derived SetUp that calls it carries on and has
    // to ask IsSkipped() itself.
    if (world().empty()) GTEST_SKIP() << "runs inside tests/harness/world-run";
    seen = requests().size();
  }
  // Requests logged since the test started.
  std::vector<json> fresh() const {
    auto all = requests();
    // Relies on the log only growing: with 5 entries at SetUp and 7 now, the last 2 are returned.
    // A log cut shorter in between would put the start beyond the end.
    return std::vector<json>(all.begin() + static_cast<long>(seen), all.end());
  }
  std::size_t seen = 0;
  // Not const, because some tests point origin at an address that cannot answer. gtest builds a
  // new fixture for each test, so the change does not carry over.
  HttpClient client = build_http_client();
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST_F(Platform, ClientSettings) {
  EXPECT_EQ(client.origin, korvo::product::PLATFORM_ORIGIN);
  EXPECT_EQ(client.connect_timeout, HTTP_CONNECT_TIMEOUT);
  EXPECT_EQ(client.request_timeout, HTTP_REQUEST_TIMEOUT);
  EXPECT_EQ(client.user_agent, "KorvoDesktop-Signin/0.1.0");
}

TEST_F(Platform, TicketRequestAsTheServerSawIt) {
  auto ticket = request_ticket(client, "good");
  ASSERT_TRUE(ticket);
  EXPECT_EQ(ticket.value(), "tkt-0123456789abcdef");
  const auto got = fresh();
  ASSERT_EQ(got.size(), 1u);
  const json& r = got[0];
  EXPECT_EQ(r["method"], "POST");
  EXPECT_EQ(r["scheme"], "https");
  EXPECT_EQ(r["host"], std::string(korvo::product::PLATFORM_ORIGIN.substr(8)));
  EXPECT_EQ(r["path"], "/api/sso/ticket");
  // Compared as text, not as parsed JSON, so extra spaces in the body would fail as well.
  EXPECT_EQ(r["body"], R"({"panel":"qolt-desktop"})");
  EXPECT_EQ(r["headers"]["content-type"], "application/json");
  EXPECT_EQ(r["headers"]["user-agent"], "KorvoDesktop-Signin/0.1.0");
  EXPECT_EQ(r["headers"]["authorization"], "<redacted>");  // and the handler checked "Bearer good"
  // With "Expect: 100-continue" a client may hold back the body until the server gives an interim
  // answer, which would add a delay.
  EXPECT_FALSE(r["headers"].contains("expect"));
}

TEST_F(Platform, SessionAndRefreshRequestsAsTheServerSawThem) {
  auto session = request_client_session(client, "good-ticket-0001");
  ASSERT_TRUE(session);
  EXPECT_EQ(session.value().user_id, "u1");
  EXPECT_EQ(session.value().token, "acc-1");
  EXPECT_EQ(session.value().refresh_token, kToken);
  auto refreshed = request_refresh(client, "rt-good-0123456789");
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(refreshed.value().token, "acc-2");
  // The reply brings a different refresh token from the one sent, and the caller must get the new
  // one.
  EXPECT_EQ(refreshed.value().refresh_token, "rt-rotated-0123456789");

  const auto got = fresh();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["path"], "/api/sso/client-session");
  EXPECT_EQ(got[0]["body"], R"({"ticket":"good-ticket-0001"})");
  // The ticket in the body is the only credential here, as the refresh token is in the second
  // request.
  EXPECT_FALSE(got[0]["headers"].contains("authorization"));
  EXPECT_EQ(got[1]["path"], "/api/auth/refresh");
  EXPECT_EQ(got[1]["body"], R"({"refreshToken":"rt-good-0123456789"})");
  EXPECT_FALSE(got[1]["headers"].contains("authorization"));
  for (const auto& r : got) {
    EXPECT_EQ(r["headers"]["content-type"], "application/json");
    EXPECT_EQ(r["headers"]["user-agent"], "KorvoDesktop-Signin/0.1.0");
  }
}

TEST_F(Platform, TextValuesAreSentAsGivenJsonEscaped) {
  (void)request_client_session(client, " a\"b\\c\n\xc3\xa4 ");
  const auto got = fresh();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["body"], "{\"ticket\":\" a\\\"b\\\\c\\n\xc3\xa4 \"}");
}

struct ReplyCase {
  // Used twice: sent as the access token, by which the fake platform picks its reply, and as the
  // test's name suffix. It must therefore be unique in the table and hold only letters, digits and
  // underscores.
  const char* name;
  // The alternative held tells which outcome is expected: a string is the ticket of a success, a
  // NetError the failure.
  std::variant<std::string, NetError> expected;
  double max_seconds;  // the call must answer within this
  // Zero for replies that may come at once; the slow rows set it to prove that the call really
  // waited.
  double min_seconds = 0;
};

class TicketReply : public Platform, public testing::WithParamInterface<ReplyCase> {};

TEST_P(TicketReply, MapsTheAnswer) {
  const ReplyCase& c = GetParam();
  const auto start = Clock::now();
  auto ticket = request_ticket(client, c.name);
  const double took = seconds_since(start);
  if (std::holds_alternative<std::string>(c.expected)) {
    ASSERT_TRUE(ticket);
    EXPECT_EQ(ticket.value(), std::get<std::string>(c.expected));
  } else {
    ASSERT_FALSE(ticket);
    EXPECT_EQ(ticket.error(), std::get<NetError>(c.expected));
  }
  EXPECT_LE(took, c.max_seconds);
  // Without the lower bound, a slow row would also pass if the call failed at once for some
  // unrelated reason.
  EXPECT_GE(took, c.min_seconds);
}

// Only the t16 row succeeds, with a ticket of 16 bytes. The rows stall200 and hang share the same
// time window but not the result: the first must be BadReply, the second Unavailable. A redirect
// is expected as Unavailable too, not as a ticket.
INSTANTIATE_TEST_SUITE_P(
    Table, TicketReply,
    testing::Values(
        ReplyCase{"s401", NetError::Refused, 2},  // the body is never awaited
        ReplyCase{"s403", NetError::Refused, 2}, ReplyCase{"s500", NetError::Unavailable, 2},
        ReplyCase{"s302", NetError::Unavailable, 2}, ReplyCase{"s204", NetError::BadReply, 2},
        ReplyCase{"nonjson", NetError::BadReply, 2}, ReplyCase{"trailing", NetError::BadReply, 2},
        ReplyCase{"missing", NetError::BadReply, 2}, ReplyCase{"mistyped", NetError::BadReply, 2},
        ReplyCase{"array", NetError::BadReply, 2}, ReplyCase{"t15", NetError::BadReply, 2},
        ReplyCase{"t16", std::string(16, 'b'), 2},
        ReplyCase{"stall200", NetError::BadReply, 9.5, 7.5},
        ReplyCase{"hang", NetError::Unavailable, 9.5, 7.5}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct SessionCase {
  const char* ticket;
  // Empty means that the session must be accepted.
  std::optional<NetError> error;
};

class SessionReply : public Platform, public testing::WithParamInterface<SessionCase> {};

TEST_P(SessionReply, ChecksTheKeys) {
  auto session = request_client_session(client, GetParam().ticket);
  if (GetParam().error) {
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), *GetParam().error);
  } else {
    ASSERT_TRUE(session);
  }
}

// token-empty is the one row that must pass; id-empty, by contrast, must be refused as BadReply.
INSTANTIATE_TEST_SUITE_P(Table, SessionReply,
                         testing::Values(SessionCase{"id-number", NetError::BadReply},
                                         SessionCase{"id-empty", NetError::BadReply},
                                         SessionCase{"no-user", NetError::BadReply},
                                         SessionCase{"refresh-number", NetError::BadReply},
                                         SessionCase{"s403", NetError::Refused},
                                         SessionCase{"unknown", NetError::Unavailable},
                                         SessionCase{"token-empty", std::nullopt}),
                         [](const auto& param_info) {
                           std::string name = param_info.param.ticket;
                           // gtest does not accept '-' in a parameter name, so "id-number" becomes
                           // "id_number".
                           for (char& ch : name) {
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

TEST_F(Platform, RefreshChecksBothTexts) {
  for (const char* c : {"rt-no-refresh", "rt-refresh-number"}) {
    auto refreshed = request_refresh(client, c);
    // The streamed text names the token at fault, since one test body runs through several.
    ASSERT_FALSE(refreshed) << c;
    EXPECT_EQ(refreshed.error(), NetError::BadReply) << c;
  }
  auto refused = request_refresh(client, "rt-s401");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), NetError::Refused);
}

TEST_F(Platform, AccessTokenThatIsNoHeaderValueFailsBeforeSending) {
  // Control characters have no place in a header value; a line break would even end the header
  // early and let the rest pass as another line.
  for (const char* token : {"good\n", "go\rod", "a\x7f", "\x01"}) {
    auto ticket = request_ticket(client, token);
    ASSERT_FALSE(ticket);
    EXPECT_EQ(ticket.error(), NetError::Unavailable);
  }
  // The error is the same as for a dead connection, so only the empty log shows that the token was
  // turned down before sending.
  EXPECT_TRUE(fresh().empty());
}

TEST_F(Platform, UnreachablePlatformIsUnavailableQuickly) {
  // Two different failures with one answer: a refused connection and a name that cannot resolve,
  // as .invalid is reserved for that purpose.
  for (const char* origin : {"https://app.korvo.example:444",    // nothing listens
                             "https://no-such-host.invalid"}) {  // no name
    client.origin = origin;
    const auto start = Clock::now();
    auto ticket = request_ticket(client, "good");
    ASSERT_FALSE(ticket) << origin;
    EXPECT_EQ(ticket.error(), NetError::Unavailable) << origin;
    EXPECT_LT(seconds_since(start), 2) << origin;
  }
}

TEST_F(Platform, NothingReachesStandardErrorOrOutput) {
  const std::string secret = "secret-access-token-0123456789";
  // gtest redirects the file descriptors themselves, so output that a library writes past the C++
  // streams is caught too. Each capture must be fetched again, or the process's later output stays
  // hidden.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  (void)request_ticket(client, secret);
  // The first call got through to the platform, this one fails to connect; error paths are where
  // stray messages are likeliest.
  client.origin = "https://app.korvo.example:444";
  (void)request_ticket(client, secret);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// A plain TEST without the fixture, so it also runs outside the test world.
TEST(SigninErrorWords, FromNetErrors) {
  EXPECT_EQ(to_signin_error(NetError::Refused).word(), "refused");
  EXPECT_EQ(to_signin_error(NetError::Refused).kind(), SigninError::Kind::Refused);
  EXPECT_EQ(to_signin_error(NetError::Unavailable).word(), "unavailable");
  // Kind Other does not tell what went wrong; word() does.
  EXPECT_EQ(to_signin_error(NetError::Unavailable).kind(), SigninError::Kind::Other);
  EXPECT_EQ(to_signin_error(NetError::BadReply).word(), "bad-reply");
  EXPECT_EQ(SigninError::busy().word(), "busy");
  EXPECT_EQ(SigninError::no_vault().word(), "no-vault");
  // Pins the number itself, so that moving the enumerators about does not go unnoticed.
  EXPECT_EQ(static_cast<int>(SigninError::Kind::NoVault), 2);
}

// Sign-out everywhere: the lock, the store, the platform and the marker.
class SignOut : public Platform {
 protected:
  void SetUp() override {
    Platform::SetUp();
    // Without this return, clear_items would go on to delete from whatever store is there outside
    // the test world.
    if (IsSkipped()) return;
    // Records left by an earlier test would spoil the counts of stored().
    signin_test::clear_items(spec.service, spec.account);
  }
  // Built anew on each call, so a test that changes client.origin beforehand gets a config with
  // the new origin.
  SharedSigninConfig config() const {
    return SharedSigninConfig{spec, dir, DEVICE_LOCK_WAIT, client};
  }
  std::vector<json> logouts() const {
    std::vector<json> out;
    for (auto& r : fresh()) {
      if (r["path"] == "/api/auth/logout") out.push_back(r);
    }
    return out;
  }
  std::size_t stored() const { return signin_test::find_items(spec.service, spec.account).size(); }

  const VaultSpec spec = make_vault_spec();
  signin_test::TempDir tmp;
  // Initialised from tmp, which must stay declared above it. The directory is not created here;
  // tests that plant files in it create it first.
  std::filesystem::path dir = tmp.path() / "signin";
};

TEST_F(SignOut, WithoutARecordSendsNothingAndRaisesTheMarker) {
  const std::int64_t before = now_ms();
  auto result = sign_out_everywhere(config());
  ASSERT_TRUE(result);
  // False means that no usable record was found, not that the sign-out failed: the marker is
  // raised all the same.
  EXPECT_FALSE(result.value());
  EXPECT_TRUE(fresh().empty());
  EXPECT_GE(read_signed_out_at(dir), before);
  EXPECT_FALSE(std::filesystem::exists(dir / "device.lock"));
}

TEST_F(SignOut, WithARecordTellsThePlatformAndDeletesIt) {
  // write_vault_text returns something that is true on failure, hence ASSERT_FALSE for a write
  // that must work.
  ASSERT_FALSE(write_vault_text(spec, encode_shared_record(SharedRecord{1, "u1", kToken, 3})));
  const std::int64_t before = now_ms();
  auto result = sign_out_everywhere(config());
  ASSERT_TRUE(result);
  EXPECT_TRUE(result.value());
  const auto sent = logouts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["body"], R"({"everywhere":true,"refreshToken":")" + kToken + "\"}");
  EXPECT_EQ(sent[0]["headers"]["content-type"], "application/json");
  EXPECT_FALSE(sent[0]["headers"].contains("authorization"));
  EXPECT_EQ(stored(), 0u);
  EXPECT_GE(read_signed_out_at(dir), before);
  EXPECT_FALSE(std::filesystem::exists(dir / "device.lock"));
}

TEST_F(SignOut, InvalidRecordIsDeletedWithoutARequest) {
  // Version 2 makes the record invalid although its token is well formed. The token must not be
  // sent, yet the item must go.
  ASSERT_FALSE(write_vault_text(
      spec, R"({"v":2,"user_id":"u1","refresh_token":")" + kToken + R"(","updated_at":1})"));
  auto result = sign_out_everywhere(config());
  ASSERT_TRUE(result);
  EXPECT_FALSE(result.value());
  EXPECT_TRUE(fresh().empty());
  EXPECT_EQ(stored(), 0u);
  EXPECT_GT(read_signed_out_at(dir), 0);
}

TEST_F(SignOut, UnreachablePlatformStillSignsOut) {
  ASSERT_FALSE(write_vault_text(spec, encode_shared_record(SharedRecord{1, "u1", kToken, 3})));
  client.origin = "https://app.korvo.example:444";
  auto result = sign_out_everywhere(config());
  ASSERT_TRUE(result);
  // True reports that there was a record to sign out, not that the platform heard of it.
  EXPECT_TRUE(result.value());
  EXPECT_EQ(stored(), 0u);
  EXPECT_GT(read_signed_out_at(dir), 0);
}

TEST_F(SignOut, FreshForeignLockIsBusyAndChangesNothing) {
  ASSERT_FALSE(write_vault_text(spec, encode_shared_record(SharedRecord{1, "u1", kToken, 3})));
  std::filesystem::create_directories(dir);
  signin_test::write_file(dir / "device.lock", "1\n");
  // A small value that no current time can equal, so a raised marker would be seen at once.
  signin_test::write_file(dir / "signed-out-at", "12\n");
  const auto start = Clock::now();
  auto result = sign_out_everywhere(config());
  const double took = seconds_since(start);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), SigninError::busy());
  // The full lock wait passes first. The checks below show that the lock comes before everything
  // else: store, marker and platform are untouched.
  EXPECT_GE(took, 3.0);
  EXPECT_LT(took, 4.0);
  EXPECT_EQ(stored(), 1u);
  EXPECT_EQ(read_signed_out_at(dir), 12);
  EXPECT_TRUE(fresh().empty());
  EXPECT_TRUE(std::filesystem::exists(dir / "device.lock"));
}

TEST_F(SignOut, MarkerInTheFutureGrowsByOne) {
  std::filesystem::create_directories(dir);
  // 86,400,000 ms is one day. The marker may never fall back, so when the clock is behind it, the
  // old value plus one is written instead of the current time.
  const std::int64_t future = now_ms() + 86'400'000;
  signin_test::write_file(dir / "signed-out-at", std::to_string(future) + "\n");
  auto result = sign_out_everywhere(config());
  ASSERT_TRUE(result);
  EXPECT_EQ(signin_test::read_file(dir / "signed-out-at"), std::to_string(future + 1) + "\n");
}

// Run in a world of its own: the collection stays locked afterwards.
TEST_F(SignOut, LockedStoreIsNoVaultAndKeepsTheMarker) {
  // Has to come before the collection is locked, while the store still takes writes.
  ASSERT_FALSE(write_vault_text(spec, encode_shared_record(SharedRecord{1, "u1", kToken, 3})));
  signin_test::lock_default_collection();
  std::filesystem::create_directories(dir);
  signin_test::write_file(dir / "signed-out-at", "12\n");
  auto result = sign_out_everywhere(config());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), SigninError::no_vault());
  // The marker must not move when the record could not be removed, or other readers would see a
  // sign-out that did not take place.
  EXPECT_EQ(signin_test::read_file(dir / "signed-out-at"), "12\n");
  EXPECT_TRUE(fresh().empty());
  // The device lock is given back on the failing path too.
  EXPECT_FALSE(std::filesystem::exists(dir / "device.lock"));
}

}  // namespace
