#include "shared_signin/record.h"

#include "record_rules.h"
#include "shared_signin/config.h"
#include "shared_signin/directory.h"

namespace korvo::signin {
namespace {

bool is_ascii_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_valid_user_id(std::string_view id) {
  if (id.empty() || id.size() > USER_ID_MAX_LEN) return false;
  for (unsigned char c : id) {
    if (!is_ascii_alnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

bool is_valid_refresh_token(std::string_view token) {
  return token.size() >= REFRESH_TOKEN_MIN_LEN && token.size() <= REFRESH_TOKEN_MAX_LEN &&
         is_token_safe(token);
}

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

}  // namespace

bool is_token_safe(std::string_view token) {
  for (unsigned char c : token) {
    if (!is_ascii_alnum(c) && c != '+' && c != '-' && c != '.' && c != '/' && c != '=' &&
        c != '_' && c != '~') {
      return false;
    }
  }
  return true;
}

bool is_valid_record(std::uint8_t v, std::string_view user_id, std::string_view refresh_token) {
  return v == 1 && is_valid_user_id(user_id) && is_valid_refresh_token(refresh_token);
}

std::optional<SharedRecord> build_shared_record(std::string_view user_id,
                                                std::string_view refresh_token) {
  if (!is_valid_record(1, user_id, refresh_token)) return std::nullopt;
  return SharedRecord{1, std::string(user_id), std::string(refresh_token), now_ms()};
}

std::string encode_shared_record(const SharedRecord& record) {
  std::string out;
  out.reserve(128);
  out += "{\"v\":";
  out += std::to_string(record.v);
  out += ",\"user_id\":";
  append_json_string(out, record.user_id);
  out += ",\"refresh_token\":";
  append_json_string(out, record.refresh_token);
  out += ",\"updated_at\":";
  out += std::to_string(record.updated_at);
  out += '}';
  return out;
}

Result<std::optional<SharedRecord>, VaultError> read_shared_record(
    const SharedSigninConfig& config) {
  auto entry = open_vault_entry(config.vault);
  if (!entry) return entry.error();
  auto stored = entry.value().read_text();
  if (!stored) return stored.error();
  if (!stored.value()) return std::optional<SharedRecord>();
  return decode_shared_record(*stored.value());
}

}  // namespace korvo::signin
