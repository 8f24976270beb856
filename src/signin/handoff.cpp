#include "src/signin/handoff.h"

#include <optional>
#include <utility>
#include <variant>

#include "shared_signin/config.h"
#include "shared_signin/directory.h"
#include "shared_signin/lock.h"
#include "shared_signin/net.h"
#include "shared_signin/record.h"
#include "shared_signin/url.h"
#include "shared_signin/vault.h"
#include "src/signin/log.h"
#include "src/signin/switch.h"
#include "src/signin/watcher.h"

namespace korvo::signin {

namespace {

using HandoffResult = std::variant<std::string, HandoffOutcome>;

// A refusal removes the shared record; other failures keep what is stored.
HandoffOutcome outcome_of(NetError error, const SharedSigninConfig& config) {
  if (error == NetError::Refused) {
    (void)delete_vault_entry(config.vault);
    return HandoffOutcome::Refused;
  }
  return HandoffOutcome::Offline;
}

// Everything between taking the device lock and releasing it.
HandoffResult handoff_under_lock(const SharedSigninConfig& config,
                                 const std::string& start_address) {
  auto stored = read_shared_record(config);
  if (!stored) return HandoffOutcome::NoVault;
  if (!stored.value()) return HandoffOutcome::NoRecord;
  const SharedRecord& record = *stored.value();

  auto refreshed = request_refresh(config.client, record.refresh_token);
  if (!refreshed) return outcome_of(refreshed.error(), config);

  // The renewed refresh token is stored before the ticket is asked for.
  const std::optional<SharedRecord> renewed =
      build_shared_record(record.user_id, refreshed.value().refresh_token);
  if (!renewed) return HandoffOutcome::NoVault;
  if (write_vault_text(config.vault, encode_shared_record(*renewed))) {
    return HandoffOutcome::NoVault;
  }

  auto ticket = request_ticket(config.client, refreshed.value().token);
  if (!ticket) return outcome_of(ticket.error(), config);
  return build_session_url(ticket.value(), to_same_origin_path(start_address));
}

}  // namespace

std::string_view handoff_word(HandoffOutcome outcome) {
  switch (outcome) {
    case HandoffOutcome::NoRecord:
      return "no-record";
    case HandoffOutcome::Refused:
      return "refused";
    case HandoffOutcome::Offline:
      return "offline";
    case HandoffOutcome::Busy:
      return "busy";
    case HandoffOutcome::NoVault:
      return "no-vault";
  }
  return "no-vault";
}

std::string StartupHandoff(const std::string& start_address) {
  if (!is_shared_signin_enabled()) {
    log_line("start: off");
    return start_address;
  }
  const SharedSigninConfig config = make_shared_signin_config(resolve_signin_dir());
  // Seeded before the lock: a sign-out made before this start is not followed.
  last_seen_signout.exchange(read_signed_out_at(config.dir));

  HandoffResult result = HandoffOutcome::Busy;
  if (const auto lock = acquire_device_lock(config.dir, config.lock_wait)) {
    result = handoff_under_lock(config, start_address);
  }

  if (auto* address = std::get_if<std::string>(&result)) {
    // The address carries the ticket: it is never logged.
    log_line("start: shared session \u2192 ticket hand-off");
    return std::move(*address);
  }
  log_line("start: own sign-in (" + std::string(handoff_word(std::get<HandoffOutcome>(result))) +
           ")");
  return start_address;
}

}  // namespace korvo::signin
