// The platform's sign-in calls over HTTPS, and sign-out everywhere.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shared_signin/result.h"

namespace korvo::signin {

using namespace std::chrono_literals;

struct SharedSigninConfig;

inline constexpr std::chrono::milliseconds HTTP_CONNECT_TIMEOUT = 4s;
inline constexpr std::chrono::milliseconds HTTP_REQUEST_TIMEOUT = 8s;
inline constexpr std::chrono::milliseconds FALLBACK_REQUEST_TIMEOUT = 30s;
inline constexpr std::size_t MIN_TICKET_LEN = 16;
inline constexpr std::string_view SIGNIN_USER_AGENT = "KorvoDesktop-Signin/0.1.0";

// Settings of the blocking HTTPS client. Each request uses a transfer of its
// own; no connection outlives the request.
struct HttpClient {
  std::string origin;                            // every request goes to origin + path
  std::chrono::milliseconds connect_timeout{0};  // 0: no connect time-out of its own
  std::chrono::milliseconds request_timeout{HTTP_REQUEST_TIMEOUT};
  std::string user_agent;  // empty: none sent
};

// The client for PLATFORM_ORIGIN; stops the process if none can be made.
HttpClient build_http_client();

enum class NetError : std::uint8_t {
  Refused = 0,      // 401 or 403
  Unavailable = 1,  // not sent, no answer head in time, or another non-2xx status
  BadReply = 2,     // 2xx whose body is late, unreadable or not the expected JSON
};

// An answer as received: its status and, for a 2xx status only, its body.
struct HttpResponse {
  long status = 0;
  std::string body;
  bool body_complete = false;  // the body arrived whole within the time-out
};

// Sends a POST with a JSON body (compact, keys in ascending byte order) to
// client.origin + path. bearer, when given, is sent as "Bearer " + bearer.
// nullopt when the request could not be sent or no answer head arrived.
// With head_only the answer's body is never read.
std::optional<HttpResponse> post_json(const HttpClient& client, std::string_view path,
                                      const nlohmann::json& body,
                                      std::optional<std::string_view> bearer = std::nullopt,
                                      bool head_only = false);

// 401/403 → Refused, other non-2xx → Unavailable; a 2xx body must be exactly
// one JSON value, else BadReply.
Result<nlohmann::json, NetError> read_reply(HttpResponse&& response);

struct SessionTokens {
  std::string user_id;
  std::string token;
  std::string refresh_token;
};

struct RefreshedTokens {
  std::string token;
  std::string refresh_token;
};

// POST /api/sso/ticket with the access token as bearer; a ticket of at least
// MIN_TICKET_LEN bytes.
Result<std::string, NetError> request_ticket(const HttpClient& client,
                                             std::string_view access_token);
// POST /api/sso/client-session with the ticket.
Result<SessionTokens, NetError> request_client_session(const HttpClient& client,
                                                       std::string_view ticket);
// POST /api/auth/refresh with the stored refresh token.
Result<RefreshedTokens, NetError> request_refresh(const HttpClient& client,
                                                  std::string_view refresh_token);

// The library's error as its callers report it: only its fixed word.
class SigninError {
 public:
  enum class Kind : std::uint8_t { Busy = 0, Refused = 1, NoVault = 2, Other = 3 };

  static SigninError busy() { return SigninError(Kind::Busy, "busy"); }
  static SigninError refused() { return SigninError(Kind::Refused, "refused"); }
  static SigninError no_vault() { return SigninError(Kind::NoVault, "no-vault"); }
  static SigninError unavailable() { return SigninError(Kind::Other, "unavailable"); }
  static SigninError bad_reply() { return SigninError(Kind::Other, "bad-reply"); }
  static SigninError bad_token() { return SigninError(Kind::Other, "bad-token"); }
  static SigninError bad_ticket() { return SigninError(Kind::Other, "bad-ticket"); }

  Kind kind() const { return kind_; }
  std::string_view word() const { return word_; }
  bool operator==(const SigninError& other) const {
    return kind_ == other.kind_ && word_ == other.word_;
  }

 private:
  SigninError(Kind kind, std::string_view word) : kind_(kind), word_(word) {}
  Kind kind_;
  std::string_view word_;  // always one of the literals above
};

// Refused → Refused; Unavailable → Other "unavailable"; BadReply → Other "bad-reply".
SigninError to_signin_error(NetError error);

// Under the device lock: tells the platform (when a valid record is stored),
// deletes the entry and raises the sign-out marker. true when a valid record
// was removed; errors are only Busy and NoVault.
Result<bool, SigninError> sign_out_everywhere(const SharedSigninConfig& config);

}  // namespace korvo::signin
