/*
 * Sends the sign-in calls as single libcurl POSTs and turns the answers into tokens or a NetError.
 * The request functions go through post_for_reply, which chains post_json and read_reply, while
 * sign_out_everywhere calls post_json directly and ignores the outcome. During a transfer two
 * callbacks record status and body in a Transfer on post_json's stack and may cut the transfer
 * short. An answer therefore counts as received by its head, not by curl's result code.
 */
#include "shared_signin/net.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "marker.h"
#include "product_config.h"
#include "shared_signin/config.h"
#include "shared_signin/lock.h"
#include "shared_signin/record.h"

namespace korvo::signin {
namespace {

// Replies are small JSON objects; a larger body is not one of them.
constexpr std::size_t kMaxBodyBytes = 1 << 20;

struct CurlEasyCleanup {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlPtr = std::unique_ptr<CURL, CurlEasyCleanup>;

// A header list whose text is wiped before it is freed: it may hold the
// access token.
struct SlistWipe {
  void operator()(curl_slist* list) const {
    for (curl_slist* l = list; l != nullptr; l = l->next) {
      explicit_bzero(l->data, std::strlen(l->data));
    }
    curl_slist_free_all(list);
  }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistWipe>;

// A header value may hold tabs and bytes from 0x20 up, except DEL.
bool is_header_value(std::string_view value) {
  // Refusing CR and LF matters here: inside a bearer text they would end the Authorization line
  // and start another header.
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// NOSIGNAL keeps curl's time-outs from using signals, which act on the whole process. A connect
// time-out of 0 selects curl's built-in one, so the fallback client is bounded by its request
// time-out.
bool apply_settings(CURL* curl, const HttpClient& client) {
  bool ok = curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                             static_cast<long>(client.request_timeout.count())) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                             static_cast<long>(client.connect_timeout.count())) == CURLE_OK;
  if (ok && !client.user_agent.empty()) {
    ok = curl_easy_setopt(curl, CURLOPT_USERAGENT, client.user_agent.c_str()) == CURLE_OK;
  }
  return ok;
}

// Tries the settings on a transfer, as the client will use them.
bool usable(const HttpClient& client) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0) return false;
  CurlPtr curl(curl_easy_init());
  return curl && apply_settings(curl.get(), client);
}

// Links post_json with the callbacks: curl hands its address back as `user`, so it must outlive
// curl_easy_perform. stopped_after_head marks a deliberate stop, whose body must not pass for a
// complete one.
struct Transfer {
  bool head_only = false;
  bool head_received = false;
  bool stopped_after_head = false;
  long status = 0;
  std::string body;
  CURL* curl = nullptr;
};

// curl calls this once per header line, and a blank line ends a head. With a 100 followed by a
// 200, the first blank line is passed over because of its status and the second records 200.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (line != "\r\n" && line != "\n") return n;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return n;  // an interim answer; the real head follows
  t->head_received = true;
  t->status = status;
  if (t->head_only || status < 200 || status > 299) {
    // The body of this answer is never read.
    t->stopped_after_head = true;
    // Taking fewer bytes than offered makes curl abort, so curl_easy_perform reports an error
    // although the status is already known.
    return 0;
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // A body of exactly 1,048,576 bytes still fits. One byte more aborts the transfer and leaves
  // body_complete false, which read_reply reports as BadReply.
  if (t->body.size() + n > kMaxBodyBytes) return 0;
  t->body.append(data, n);
  return n;
}

// The pointer leads into `value`, so callers copy the text while the reply still lives. A
// non-object, a missing key and a non-string all give null.
const std::string* string_at(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// post_json, then read_reply; Unavailable when no answer came.
Result<nlohmann::json, NetError> post_for_reply(
    const HttpClient& client, std::string_view path, const nlohmann::json& body,
    std::optional<std::string_view> bearer = std::nullopt) {
  auto response = post_json(client, path, body, bearer);
  if (!response) return NetError::Unavailable;
  return read_reply(std::move(*response));
}

}  // namespace

HttpClient build_http_client() {
  HttpClient client{std::string(korvo::product::PLATFORM_ORIGIN), HTTP_CONNECT_TIMEOUT,
                    HTTP_REQUEST_TIMEOUT, std::string(SIGNIN_USER_AGENT)};
  if (usable(client)) return client;
  HttpClient fallback{std::string(korvo::product::PLATFORM_ORIGIN), std::chrono::milliseconds(0),
                      FALLBACK_REQUEST_TIMEOUT, std::string()};
  if (usable(fallback)) return fallback;
  std::fputs("shared sign-in: no HTTPS client can be built\n", stderr);
  std::abort();
}

std::optional<HttpResponse> post_json(const HttpClient& client, std::string_view path,
                                      const nlohmann::json& body,
                                      std::optional<std::string_view> bearer, bool head_only) {
  if (bearer && !is_header_value(*bearer)) return std::nullopt;
  CurlPtr curl(curl_easy_init());
  if (!curl || !apply_settings(curl.get(), client)) return std::nullopt;

  const std::string url = client.origin + std::string(path);
  // The replace handler writes U+FFFD for invalid UTF-8, where the default one would throw.
  const std::string payload = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  SlistPtr headers;
  const auto add_header = [&headers](const std::string& header) {
    // A failed append leaves the old list with `headers`. After a successful one the old pointer
    // is released first, because resetting to the same head would free the list just grown.
    curl_slist* grown = curl_slist_append(headers.get(), header.c_str());
    if (grown == nullptr) return false;
    (void)headers.release();
    headers.reset(grown);
    return true;
  };
  // The empty Expect header keeps curl from announcing a body and waiting for a 100 answer.
  bool ok = add_header("Content-Type: application/json") && add_header("Expect:");
  if (ok && bearer) {
    std::string authorization = "Authorization: Bearer ";
    authorization += *bearer;
    ok = add_header(authorization);
    // The list holds its own copy by now, so this one can be wiped.
    explicit_bzero(authorization.data(), authorization.size());
  }
  if (!ok) return std::nullopt;

  Transfer transfer;
  transfer.head_only = head_only;
  transfer.curl = curl.get();
  CURL* c = curl.get();
  // curl does not copy the POST fields, the header list or the Transfer, so all three must live
  // until the transfer has ended. Setting the fields also selects the POST method.
  if (curl_easy_setopt(c, CURLOPT_URL, url.c_str()) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload.c_str()) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size())) !=
          CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer) != CURLE_OK) {
    return std::nullopt;
  }
  const CURLcode result = curl_easy_perform(c);
  // A time-out before the head gives nullopt, which post_for_reply turns into Unavailable; one in
  // the middle of a 2xx body still returns a response, which read_reply turns into BadReply.
  if (!transfer.head_received) return std::nullopt;
  HttpResponse response;
  response.status = transfer.status;
  response.body = std::move(transfer.body);
  response.body_complete = result == CURLE_OK && !transfer.stopped_after_head;
  return response;
}

Result<nlohmann::json, NetError> read_reply(HttpResponse&& response) {
  const HttpResponse reply = std::move(response);
  if (reply.status == 401 || reply.status == 403) return NetError::Refused;
  if (reply.status < 200 || reply.status > 299) return NetError::Unavailable;
  if (!reply.body_complete) return NetError::BadReply;
  // With exceptions off, a syntax error yields a discarded value. An empty body, as with a 204,
  // and text after the first value count as errors too.
  nlohmann::json value = nlohmann::json::parse(reply.body, nullptr, false);
  if (value.is_discarded()) return NetError::BadReply;
  return value;
}

Result<std::string, NetError> request_ticket(const HttpClient& client,
                                             std::string_view access_token) {
  auto reply = post_for_reply(client, "/api/sso/ticket", {{"panel", "qolt-desktop"}}, access_token);
  if (!reply) return reply.error();
  const std::string* ticket = string_at(reply.value(), "ticket");
  if (ticket == nullptr || ticket->size() < MIN_TICKET_LEN) return NetError::BadReply;
  return *ticket;
}

Result<SessionTokens, NetError> request_client_session(const HttpClient& client,
                                                       std::string_view ticket) {
  auto reply = post_for_reply(client, "/api/sso/client-session", {{"ticket", ticket}});
  if (!reply) return reply.error();
  const nlohmann::json& value = reply.value();
  const std::string* user_id = nullptr;
  if (value.is_object()) {
    if (const auto user = value.find("user"); user != value.end()) user_id = string_at(*user, "id");
  }
  const std::string* token = string_at(value, "token");
  const std::string* refresh = string_at(value, "refreshToken");
  if (user_id == nullptr || user_id->empty() || token == nullptr || refresh == nullptr) {
    return NetError::BadReply;
  }
  return SessionTokens{*user_id, *token, *refresh};
}

Result<RefreshedTokens, NetError> request_refresh(const HttpClient& client,
                                                  std::string_view refresh_token) {
  auto reply = post_for_reply(client, "/api/auth/refresh", {{"refreshToken", refresh_token}});
  if (!reply) return reply.error();
  const std::string* token = string_at(reply.value(), "token");
  const std::string* refresh = string_at(reply.value(), "refreshToken");
  if (token == nullptr || refresh == nullptr) return NetError::BadReply;
  return RefreshedTokens{*token, *refresh};
}

SigninError to_signin_error(NetError error) {
  switch (error) {
    case NetError::Refused:
      return SigninError::refused();
    case NetError::Unavailable:
      return SigninError::unavailable();
    case NetError::BadReply:
      break;
  }
  return SigninError::bad_reply();
}

Result<bool, SigninError> sign_out_everywhere(const SharedSigninConfig& config) {
  // The Result owns the lock, so the lock file is removed on every return below. An Io failure is
  // reported as busy as well.
  const auto lock = acquire_device_lock(config.dir, config.lock_wait);
  if (!lock) return SigninError::busy();

  auto stored = read_shared_record(config);
  if (!stored) return SigninError::no_vault();
  // An invalid stored record counts as none: the platform is not told and the result is false, yet
  // the entry is still deleted and the marker raised.
  const bool had_record = stored.value().has_value();
  if (had_record) {
    // The platform's answer changes nothing; its body is not read.
    (void)post_json(config.client, "/api/auth/logout",
                    {{"everywhere", true}, {"refreshToken", stored.value()->refresh_token}},
                    std::nullopt, true);
  }
  // A filled optional means failure here. The marker is raised only once the entry is gone, so a
  // failed delete leaves it unchanged, though the platform may already have been told.
  if (delete_vault_entry(config.vault)) return SigninError::no_vault();
  raise_signed_out_at(config.dir);
  return had_record;
}

}  // namespace korvo::signin
