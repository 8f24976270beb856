#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace weburl::detail {

using CharSet = std::array<bool, 256>;

constexpr bool is_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool is_hex(unsigned char c) {
  return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
constexpr int hex_value(unsigned char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
constexpr char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

constexpr bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

constexpr CharSet make_set(std::string_view extra, bool c0) {
  CharSet s{};
  for (int c = 0; c < 256; ++c) s[c] = c >= 0x80 || (c0 && (c < 0x20 || c == 0x7f));
  for (char c : extra) s[static_cast<unsigned char>(c)] = true;
  return s;
}

// Percent-encode sets of the URL standard (bytes >= 0x80 are always encoded).
inline constexpr CharSet kC0Set = make_set("", true);
inline constexpr CharSet kFragmentSet = make_set(" \"<>`", true);
inline constexpr CharSet kQuerySet = make_set(" \"#<>", true);
inline constexpr CharSet kSpecialQuerySet = make_set(" \"#<>'", true);
inline constexpr CharSet kPathSet = make_set(" \"#<>?`{}", true);
inline constexpr CharSet kUserinfoSet = make_set(" \"#<>?`{}/:;=@[\\]^|", true);
inline constexpr CharSet kComponentSet = make_set(" \"#<>?`{}/:;=@[\\]^|$%&+,", true);

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
inline std::size_t utf8_length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  const std::size_t left = s.size() - i;
  if (c < 0x80) return 1;
  if (c >= 0xc2 && c <= 0xdf) return left >= 2 && (b(i + 1) & 0xc0) == 0x80 ? 2 : 0;
  if (c >= 0xe0 && c <= 0xef) {
    if (left < 3) return 0;
    const unsigned char lo = c == 0xe0 ? 0xa0 : 0x80, hi = c == 0xed ? 0x9f : 0xbf;
    if (b(i + 1) < lo || b(i + 1) > hi || (b(i + 2) & 0xc0) != 0x80) return 0;
    return 3;
  }
  if (c >= 0xf0 && c <= 0xf4) {
    if (left < 4) return 0;
    const unsigned char lo = c == 0xf0 ? 0x90 : 0x80, hi = c == 0xf4 ? 0x8f : 0xbf;
    if (b(i + 1) < lo || b(i + 1) > hi || (b(i + 2) & 0xc0) != 0x80 || (b(i + 3) & 0xc0) != 0x80)
      return 0;
    return 4;
  }
  return 0;
}

// The code point at s[i], U+FFFD for a byte that does not start a valid
// UTF-8 sequence; `len` is set to the bytes it takes.
inline char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  len = utf8_length(s, i);
  const auto c = static_cast<unsigned char>(s[i]);
  if (len == 0) {
    len = 1;
    return 0xFFFD;
  }
  char32_t cp = len == 1 ? c : len == 2 ? c & 0x1f : len == 3 ? c & 0x0f : c & 0x07;
  for (std::size_t k = 1; k < len; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  return cp;
}

inline void append_percent(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const char buf[3] = {'%', kHex[c >> 4], kHex[c & 15]};
  out.append(buf, 3);
}

// UTF-8 percent-encodes `s` with `set` onto `out`. A byte that does not start
// a valid UTF-8 sequence stands for U+FFFD.
inline void append_encoded(std::string& out, std::string_view s, const CharSet& set) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    std::size_t j = i;
    while (j < n && !set[static_cast<unsigned char>(s[j])]) ++j;
    out.append(s.data() + i, j - i);
    if (j >= n) break;
    i = j;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      append_percent(out, c);
      ++i;
      continue;
    }
    const std::size_t len = utf8_length(s, i);
    if (len == 0) {
      out.append("%EF%BF%BD");
      ++i;
      continue;
    }
    for (std::size_t k = 0; k < len; ++k) append_percent(out, static_cast<unsigned char>(s[i + k]));
    i += len;
  }
}

// Replaces each invalid UTF-8 byte with U+FFFD.
std::string utf8_sanitize(std::string_view s);

}  // namespace weburl::detail
