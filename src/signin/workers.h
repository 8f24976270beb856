// The blocking sign-in workers: each does its secret-store, lock and network
// work on the calling thread, logs one line and gives one result.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace korvo::signin {

// A boolean, or a fixed result word ("busy", "refused", "no-vault",
// "unavailable", "bad-reply", "bad-token", "bad-ticket", "worker").
class WorkerResult {
 public:
  static WorkerResult done(bool value) { return WorkerResult(value, {}); }
  // `word` must be a literal or another text that outlives every result.
  static WorkerResult failed(std::string_view word) { return WorkerResult(false, word); }

  bool ok() const { return word_.empty(); }
  bool value() const { return value_; }
  std::string_view word() const { return word_; }
  bool operator==(const WorkerResult& other) const {
    return value_ == other.value_ && word_ == other.word_;
  }

 private:
  WorkerResult(bool value, std::string_view word) : value_(value), word_(word) {}
  bool value_;
  std::string_view word_;
};

inline constexpr std::string_view WORKER_WORD = "worker";

// Stores a shared record made from the platform's session for the access
// token: ticket, then client session, under the device lock. true on success.
WorkerResult mint_shared_record(const std::filesystem::path& dir, std::string access_token);

// Stores a shared record made from the client session for the ticket.
WorkerResult adopt_sso_ticket(const std::filesystem::path& dir, std::string ticket);

// Signs out everywhere; true when a record was removed, false when none was stored.
WorkerResult forget_shared_record(const std::filesystem::path& dir);

}  // namespace korvo::signin
