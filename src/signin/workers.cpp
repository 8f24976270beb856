/*
 * Runs the three blocking sign-in jobs: make a shared record from an access token, make one from a
 * ticket, and sign out. The first two reject blank input, take the device lock and then share one
 * tail that turns a ticket into a client session, encodes a record and writes it to the vault. A
 * failing step ends the job with a fixed word and no later step runs. Sign-out is handed whole to
 * sign_out_everywhere.
 */
#include "src/signin/workers.h"

#include <optional>
#include <utility>

#include "shared_signin/config.h"
#include "shared_signin/directory.h"
#include "shared_signin/lock.h"
#include "shared_signin/net.h"
#include "shared_signin/record.h"
#include "shared_signin/text.h"
#include "shared_signin/vault.h"
#include "src/signin/log.h"

namespace korvo::signin {

namespace {

// The view ends up in a WorkerResult, so word() has to refer to static text and not to the
// temporary error made here.
std::string_view net_word(NetError error) { return to_signin_error(error).word(); }

// Steps after the ticket: client session, record, store. Runs under the lock.
WorkerResult store_session_for(const SharedSigninConfig& config, std::string_view ticket) {
  auto session = request_client_session(config.client, ticket);
  if (!session) return WorkerResult::failed(net_word(session.error()));
  // Only the user id and the refresh token are kept; the access token is not.
  const std::optional<SharedRecord> record =
      build_shared_record(session.value().user_id, session.value().refresh_token);
  if (!record) return WorkerResult::failed(SigninError::no_vault().word());
  // The sense is the reverse of the checks above: a true value from write_vault_text means the
  // write failed.
  if (write_vault_text(config.vault, encode_shared_record(*record))) {
    return WorkerResult::failed(SigninError::no_vault().word());
  }
  return WorkerResult::done(true);
}

// Takes the device lock, runs `work` and releases the lock before returning.
template <class Work>
WorkerResult under_device_lock(const SharedSigninConfig& config, Work&& work) {
  // A named local, so the lock stays held until work() has built its result.
  const auto lock = acquire_device_lock(config.dir, config.lock_wait);
  if (!lock) return WorkerResult::failed(SigninError::busy().word());
  return work();
}

void log_result(std::string_view name, const WorkerResult& result) {
  std::string text(name);
  text += ": ";
  if (result.ok()) {
    text += "shared record written";
  } else {
    text += result.word();
  }
  log_line(text);
}

}  // namespace

WorkerResult mint_shared_record(const std::filesystem::path& dir, std::string access_token) {
  // This result stands when the token is blank after trimming; neither the lock nor the network is
  // touched then.
  WorkerResult result = WorkerResult::failed(SigninError::bad_token().word());
  {
    const SharedSigninConfig config = make_shared_signin_config(dir);
    const std::string token = std::move(access_token);
    if (!text::trim(token).empty()) {
      result = under_device_lock(config, [&] {
        // The token is sent as received, white space and all.
        auto ticket = request_ticket(config.client, token);
        if (!ticket) return WorkerResult::failed(net_word(ticket.error()));
        return store_session_for(config, ticket.value());
      });
    }
  }
  log_result("mint", result);
  return result;
}

WorkerResult adopt_sso_ticket(const std::filesystem::path& dir, std::string ticket) {
  WorkerResult result = WorkerResult::failed(SigninError::bad_ticket().word());
  {
    // The configuration and the ticket copy end with this block, before the log line is written.
    const SharedSigninConfig config = make_shared_signin_config(dir);
    const std::string given = std::move(ticket);
    if (!text::trim(given).empty()) {
      result = under_device_lock(config, [&] { return store_session_for(config, given); });
    }
  }
  log_result("adopt", result);
  return result;
}

WorkerResult forget_shared_record(const std::filesystem::path& dir) {
  const Result<bool, SigninError> outcome = sign_out_everywhere(make_shared_signin_config(dir));
  if (!outcome) {
    const std::string_view word = outcome.error().word();
    log_line(std::string("forget: ") + std::string(word));
    return WorkerResult::failed(word);
  }
  // false is still a success: ok() looks at the word alone, so a caller reads value() to learn
  // whether a record existed.
  const bool removed = outcome.value();
  log_line(removed ? "forget: record removed" : "forget: no record");
  return WorkerResult::done(removed);
}

}  // namespace korvo::signin
