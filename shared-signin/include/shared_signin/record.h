// The shared sign-in record, kept as compact JSON in the secret store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shared_signin/result.h"
#include "shared_signin/vault.h"

namespace korvo::signin {

struct SharedSigninConfig;

inline constexpr std::size_t USER_ID_MAX_LEN = 64;
inline constexpr std::size_t REFRESH_TOKEN_MIN_LEN = 16;
inline constexpr std::size_t REFRESH_TOKEN_MAX_LEN = 4096;

// Always valid: made only by build_shared_record and read_shared_record.
struct SharedRecord {
  std::uint8_t v = 1;
  std::string user_id;
  std::string refresh_token;
  std::int64_t updated_at = 0;
};

// True when every byte is an ASCII letter or digit or one of + - . / = _ ~.
bool is_token_safe(std::string_view token);

// A record stamped now_ms(), or nullopt when either text breaks its rules.
std::optional<SharedRecord> build_shared_record(std::string_view user_id,
                                                std::string_view refresh_token);

// {"v":1,"user_id":…,"refresh_token":…,"updated_at":…}, compact.
std::string encode_shared_record(const SharedRecord& record);

// Decodes a stored text in the object or the array form and validates it;
// nullopt when it is not a valid record.
std::optional<SharedRecord> decode_shared_record(std::string_view text);

// The stored record; nullopt inside the result when none or an invalid one is
// stored (which is left in place). Uses only the config's vault; no lock.
Result<std::optional<SharedRecord>, VaultError> read_shared_record(
    const SharedSigninConfig& config);

}  // namespace korvo::signin
