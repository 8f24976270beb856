// A strict reader for the stored record: one JSON object or array, nothing
// after it but white space, a known key at most once, exact integer kinds.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "record_rules.h"
#include "shared_signin/record.h"
#include "shared_signin/text.h"

namespace korvo::signin {
namespace {

constexpr int kMaxDepth = 128;

struct Number {
  enum class Kind { Negative, Positive, Float };
  Kind kind = Kind::Float;
  std::int64_t negative = 0;   // for Negative
  std::uint64_t positive = 0;  // for Positive
};

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  bool at_end() const { return i_ == s_.size(); }
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  bool eat(char c) {
    if (peek() != c || at_end()) return false;
    ++i_;
    return true;
  }

  void skip_ws() {
    while (i_ < s_.size() &&
           (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) {
      ++i_;
    }
  }

  // A JSON string at the cursor, escapes decoded into out (when given).
  bool string(std::string* out) {
    if (!eat('"')) return false;
    for (;;) {
      if (at_end()) return false;
      const auto c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') {
        if (out) *out += static_cast<char>(c);
        continue;
      }
      if (at_end()) return false;
      const char e = s_[i_++];
      char simple = 0;
      switch (e) {
        case '"':
          simple = '"';
          break;
        case '\\':
          simple = '\\';
          break;
        case '/':
          simple = '/';
          break;
        case 'b':
          simple = '\b';
          break;
        case 'f':
          simple = '\f';
          break;
        case 'n':
          simple = '\n';
          break;
        case 'r':
          simple = '\r';
          break;
        case 't':
          simple = '\t';
          break;
        case 'u':
          break;
        default:
          return false;
      }
      if (e != 'u') {
        if (out) *out += simple;
        continue;
      }
      char32_t cp;
      if (!hex4(cp)) return false;
      if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        char32_t low;
        if (!eat('\\') || !eat('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      }
      if (out) append_utf8(*out, cp);
    }
  }

  bool number(Number& n) {
    const bool negative = eat('-');
    const std::size_t digits_begin = i_;
    if (eat('0')) {
      // A single leading zero only.
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9' && !at_end()) ++i_;
    } else {
      return false;
    }
    const std::string_view digits = s_.substr(digits_begin, i_ - digits_begin);
    bool is_float = false;
    if (eat('.')) {
      if (!(peek() >= '0' && peek() <= '9')) return false;
      while (peek() >= '0' && peek() <= '9' && !at_end()) ++i_;
      is_float = true;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++i_;
      if (peek() == '+' || peek() == '-') ++i_;
      if (!(peek() >= '0' && peek() <= '9')) return false;
      while (peek() >= '0' && peek() <= '9' && !at_end()) ++i_;
      is_float = true;
    }
    n = Number{};
    if (is_float) return true;
    std::uint64_t magnitude = 0;
    for (char d : digits) {
      const auto digit = static_cast<std::uint64_t>(d - '0');
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return true;
      magnitude = magnitude * 10 + digit;
    }
    if (!negative) {
      n.kind = Number::Kind::Positive;
      n.positive = magnitude;
    } else if (magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
      // "-0" and values below the signed range are not integers.
      n.kind = Number::Kind::Negative;
      n.negative = magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                         : -static_cast<std::int64_t>(magnitude);
    }
    return true;
  }

  // The items of an object or array whose opening bracket has been read, up
  // to and including `close`; item() reads one, white space around it is skipped.
  template <class Item>
  bool items(char close, Item&& item) {
    skip_ws();
    if (eat(close)) return true;
    for (;;) {
      skip_ws();
      if (!item()) return false;
      skip_ws();
      if (eat(close)) return true;
      if (!eat(',')) return false;
    }
  }

  // The ':' after a key, with the white space around it.
  bool colon() {
    skip_ws();
    if (!eat(':')) return false;
    skip_ws();
    return true;
  }

  // Any JSON value, read and dropped.
  bool skip_value(int depth) {
    if (depth > kMaxDepth) return false;
    switch (peek()) {
      case '"':
        return string(nullptr);
      case '{':
        ++i_;
        return items('}', [&] { return string(nullptr) && colon() && skip_value(depth + 1); });
      case '[':
        ++i_;
        return items(']', [&] { return skip_value(depth + 1); });
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default: {
        Number n;
        return number(n);
      }
    }
  }

  // The field "v": an integer from 0 to 255.
  bool u8_field(std::uint8_t& out) {
    Number n;
    if (!number(n) || n.kind != Number::Kind::Positive || n.positive > 255) return false;
    out = static_cast<std::uint8_t>(n.positive);
    return true;
  }

  // The field "updated_at": an integer in the signed 64-bit range.
  bool i64_field(std::int64_t& out) {
    Number n;
    if (!number(n)) return false;
    if (n.kind == Number::Kind::Negative) {
      out = n.negative;
      return true;
    }
    if (n.kind != Number::Kind::Positive ||
        n.positive > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return false;
    }
    out = static_cast<std::int64_t>(n.positive);
    return true;
  }

 private:
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  bool hex4(char32_t& out) {
    if (s_.size() - i_ < 4) return false;
    out = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      int value;
      if (c >= '0' && c <= '9') {
        value = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        value = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        value = c - 'A' + 10;
      } else {
        return false;
      }
      out = (out << 4) | static_cast<char32_t>(value);
    }
    return true;
  }

  static void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// {"v":…,"user_id":…,"refresh_token":…,"updated_at":…} in any order, other
// keys skipped, each known key at most once, "updated_at" optional.
bool read_object(Reader& r, SharedRecord& rec) {
  bool has_v = false, has_user = false, has_token = false, has_updated = false;
  const auto once = [](bool& seen) { return !std::exchange(seen, true); };
  r.eat('{');
  const bool ok = r.items('}', [&] {
    std::string key;
    if (!r.string(&key) || !r.colon()) return false;
    if (key == "v") return once(has_v) && r.u8_field(rec.v);
    if (key == "user_id") return once(has_user) && r.string(&rec.user_id);
    if (key == "refresh_token") return once(has_token) && r.string(&rec.refresh_token);
    if (key == "updated_at") return once(has_updated) && r.i64_field(rec.updated_at);
    return r.skip_value(2);
  });
  return ok && has_v && has_user && has_token;
}

// [v, user_id, refresh_token] or [v, user_id, refresh_token, updated_at].
bool read_array(Reader& r, SharedRecord& rec) {
  r.eat('[');
  int count = 0;
  const bool ok = r.items(']', [&] {
    switch (count++) {
      case 0:
        return r.u8_field(rec.v);
      case 1:
        return r.string(&rec.user_id);
      case 2:
        return r.string(&rec.refresh_token);
      case 3:
        return r.i64_field(rec.updated_at);
      default:
        return false;
    }
  });
  return ok && count >= 3;
}

}  // namespace

std::optional<SharedRecord> decode_shared_record(std::string_view text) {
  if (!text::is_utf8(text)) return std::nullopt;
  Reader r(text);
  SharedRecord rec;
  r.skip_ws();
  bool ok;
  if (r.peek() == '{') {
    ok = read_object(r, rec);
  } else if (r.peek() == '[') {
    ok = read_array(r, rec);
  } else {
    ok = false;
  }
  if (!ok) return std::nullopt;
  r.skip_ws();
  if (!r.at_end()) return std::nullopt;
  if (!is_valid_record(rec.v, rec.user_id, rec.refresh_token)) return std::nullopt;
  return rec;
}

}  // namespace korvo::signin
