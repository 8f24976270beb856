/*
 * Turns the host text of a URL into its serialized form, appended to the caller's string.
 * parse_host picks the route: brackets mean IPv6, an opaque host is only percent-encoded, and the
 * rest is percent-decoded and passed through domain_to_ascii. That function handles one label at a
 * time, using libidn2 for non-ASCII labels and the local Punycode code to check A-labels and to
 * carry symbols libidn2 refuses. The ASCII result is then tested for forbidden characters, and if
 * it ends in a number it must parse as IPv4 and is rewritten in dotted form.
 */
#include "host.h"

#include <idn2.h>

#include <array>
#include <cstdint>
#include <memory>

#include "chars.h"

namespace weburl::detail {
namespace {

// Forbidden host code points (ASCII only; all of them are ASCII).
constexpr CharSet make_forbidden(bool domain) {
  using namespace std::string_view_literals;
  CharSet s{};
  // The sv suffix keeps the full length; as a plain C string the list would end at its leading
  // NUL.
  for (char c : "\0\t\n\r #/:<>?@[\\]^|"sv) s[static_cast<unsigned char>(c)] = true;
  if (domain) {
    for (int c = 0; c < 0x20; ++c) s[c] = true;
    s['%'] = true;
    s[0x7f] = true;
  }
  return s;
}
// An opaque host may contain '%' and most control characters, the latter being percent-encoded
// later. A domain may contain neither.
constexpr CharSet kForbiddenHost = make_forbidden(false);
constexpr CharSet kForbiddenDomain = make_forbidden(true);

// ---- IPv6 ------------------------------------------------------------------

bool parse_ipv6(std::string_view in, std::array<std::uint16_t, 8>& address) {
  // Pieces that are not written, such as those covered by "::", must read as zero.
  address.fill(0);
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = in.size();
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    // `compress` is the index just after the first piece "::" stands for; that piece is already
    // counted, so "::" always covers at least one.
    compress = ++piece;
  }
  while (at(p) != -1) {
    // Eight pieces are already filled, so whatever follows, even a "::", is too much.
    if (piece == 8) return false;
    if (at(p) == ':') {
      if (compress != -1) return false;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && is_hex(static_cast<unsigned char>(at(p)))) {
      value = value * 16 + hex_value(static_cast<unsigned char>(at(p)));
      ++p;
      ++length;
    }
    // The digits just read were the start of a dotted IPv4 tail, so they are read again as
    // decimal. The tail fills two pieces, hence the limit of 6.
    if (at(p) == '.') {
      if (length == 0) return false;
      p -= length;
      if (piece > 6) return false;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return false;
        }
        if (at(p) == -1 || !is_digit(static_cast<unsigned char>(at(p)))) return false;
        while (at(p) != -1 && is_digit(static_cast<unsigned char>(at(p)))) {
          const int number = at(p) - '0';
          // A leading zero is refused: once the number is 0, another digit fails, so "01" is
          // invalid while "0" is fine.
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return false;
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return false;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return false;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon must be followed by another piece, so "1:" fails.
      if (at(p) == -1) return false;
    } else if (at(p) != -1) {
      return false;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Moves the pieces written after "::" to the end, last one first. For "1::2", compress is 2 and
  // piece is 3, so one swap takes the 2 from index 2 to index 7 and leaves zeros between.
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return false;
  }
  return true;
}

// Finds the longest run of zero pieces to write as "::". Starting `best` at 1 leaves a single zero
// written out, and the strict comparison keeps the first of equal runs: 2001:db8:0:0:1:0:0:1
// becomes 2001:db8::1:0:0:1.
void serialize_ipv6(const std::array<std::uint16_t, 8>& a, std::string& out) {
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '[';
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // After the first piece a ':' has already been written, so one more completes the "::".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[4];
    int len = 0;
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int d = (a[i] >> shift) & 15;
      if (d || started || shift == 0) {
        buf[len++] = kHex[d];
        started = true;
      }
    }
    out.append(buf, len);
    if (i != 7) out += ':';
  }
  out += ']';
}

// ---- IPv4 ------------------------------------------------------------------

// Parses one IPv4 number; false on failure. Values beyond 2^32 saturate.
bool parse_ipv4_number(std::string_view s, std::uint64_t& value) {
  if (s.empty()) return false;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    // Only the prefix is removed, so "0x" alone leaves no digits and counts as 0.
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  value = 0;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    int d;
    if (radix == 16) {
      if (!is_hex(c)) return false;
      d = hex_value(c);
    } else {
      if (!is_digit(c) || c - '0' >= radix) return false;
      d = c - '0';
    }
    value = value * radix + d;
    if (value > 0xffffffffull) value = 0x100000000ull;  // stays "too big"
  }
  return true;
}

// The "ends in a number" test on an ASCII domain.
bool ends_in_number(std::string_view s) {
  if (!s.empty() && s.back() == '.') {
    s.remove_suffix(1);
    if (s.empty()) return false;  // a single empty part
  }
  const std::size_t dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_digit(static_cast<unsigned char>(c));
  // All digits is enough, even when they form no valid number: "a.09" counts as ending in a
  // number, and parse_ipv4 then refuses it instead of letting it pass as a domain.
  if (digits) return true;
  std::uint64_t v;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         parse_ipv4_number(last, v);
}

bool parse_ipv4(std::string_view s, std::uint32_t& address) {
  std::array<std::uint64_t, 4> parts{};
  int count = 0;
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);  // one trailing empty part
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    const std::string_view part =
        s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (count == 4) return false;
    if (!parse_ipv4_number(part, parts[count])) return false;
    ++count;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (int i = 0; i + 1 < count; ++i)
    if (parts[i] > 255) return false;
  const std::uint64_t limit = 1ull << (8 * (5 - count));
  if (parts[count - 1] >= limit) return false;
  std::uint64_t v = parts[count - 1];
  for (int i = 0; i + 1 < count; ++i) v += parts[i] << (8 * (3 - i));
  address = static_cast<std::uint32_t>(v);
  return true;
}

void serialize_ipv4(std::uint32_t a, std::string& out) {
  for (int i = 3; i >= 0; --i) {
    const unsigned b = (a >> (8 * i)) & 255;
    char buf[3];
    int len = 0;
    if (b >= 100) buf[len++] = static_cast<char>('0' + b / 100);
    if (b >= 10) buf[len++] = static_cast<char>('0' + b / 10 % 10);
    buf[len++] = static_cast<char>('0' + b % 10);
    out.append(buf, len);
    if (i) out += '.';
  }
}

// ---- Domain to ASCII ---------------------------------------------------------

struct Idn2Free {
  void operator()(char* p) const { idn2_free(p); }
};

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

// ---- Punycode (RFC 3492) ------------------------------------------------------

constexpr std::uint32_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;

// Computes the bias for the next number from the size of the last delta, so that the digit
// thresholds fit the deltas expected next. Encoder and decoder must call it with the same values
// or their digits stop agreeing.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTmin) * kTmax) / 2) {
    delta /= kBase - kTmin;
    k += kBase;
  }
  return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
}

char encode_digit(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); }

// Copies the basic characters before the last '-', then reads each variable-length number as a
// combined step in code point and position. For "bcher-kva" the digits 10, 21, 0 give i = 745;
// with six possible positions, 745 / 6 = 124 raises n from 128 to 252 (U+00FC), and 745 % 6 = 1
// puts it after the 'b'.
bool punycode_decode(std::string_view in, std::u32string& out) {
  out.clear();
  const std::size_t delim = in.rfind('-');
  std::size_t p = 0;
  if (delim != std::string_view::npos) {
    for (; p < delim; ++p) out += static_cast<char32_t>(static_cast<unsigned char>(in[p]));
    ++p;
  }
  std::uint32_t n = 128, i = 0, bias = 72;
  while (p < in.size()) {
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (p >= in.size()) return false;
      const auto c = static_cast<unsigned char>(in[p++]);
      std::uint32_t digit;
      if (is_digit(c))
        digit = c - '0' + 26;
      else if (is_alpha(c))
        digit = (c | 0x20) - 'a';
      else
        return false;
      // Tested before the arithmetic, because unsigned overflow would wrap silently and decode to
      // a wrong character.
      if (digit > (UINT32_MAX - i) / w) return false;
      i += digit * w;
      const std::uint32_t t = k <= bias ? kTmin : k >= bias + kTmax ? kTmax : k - bias;
      if (digit < t) break;
      if (w > UINT32_MAX / (kBase - t)) return false;
      w *= kBase - t;
    }
    const auto len = static_cast<std::uint32_t>(out.size() + 1);
    bias = adapt(i - old_i, len, old_i == 0);
    // Keeps n within the Unicode range, which utf8_append relies on.
    if (i / len > 0x10FFFF - n) return false;
    n += i / len;
    i %= len;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return true;
}

// The inverse of punycode_decode, appending to `out` without the "xn--" prefix. Non-ASCII code
// points are handled in rising order, whatever their place in the text.
void punycode_encode(const std::u32string& in, std::string& out) {
  std::uint32_t n = 128, delta = 0, bias = 72, h = 0, b = 0;
  for (char32_t c : in)
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++b;
    }
  h = b;
  if (b > 0) out += '-';
  while (h < in.size()) {
    std::uint32_t m = UINT32_MAX;
    for (char32_t c : in)
      if (c >= n && c < m) m = c;
    // Each code point value skipped costs one step for every position in the text handled so far,
    // h + 1 in all. With five basic letters and U+00FC this adds (252 - 128) * 6 = 744.
    delta += (m - n) * (h + 1);
    n = m;
    for (char32_t c : in) {
      if (c < n) ++delta;
      if (c == n) {
        std::uint32_t q = delta;
        for (std::uint32_t k = kBase;; k += kBase) {
          const std::uint32_t t = k <= bias ? kTmin : k >= bias + kTmax ? kTmax : k - bias;
          if (q < t) break;
          out += encode_digit(t + (q - t) % (kBase - t));
          q = (q - t) / (kBase - t);
        }
        out += encode_digit(q);
        bias = adapt(delta, h + 1, h == b);
        delta = 0;
        ++h;
      }
    }
    ++delta;
    ++n;
  }
}

std::u32string utf8_decode(std::string_view s) {
  std::u32string out;
  // decode_at sets len to at least 1, even for an invalid byte, so the loop always advances.
  for (std::size_t i = 0, len = 0; i < s.size(); i += len) out += decode_at(s, i, len);
  return out;
}

// Expects a code point of at most 0x10FFFF. U+00FC becomes the two bytes C3 BC.
void utf8_append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// Both ends are inclusive.
struct Range {
  char32_t lo, hi;
};
constexpr Range kIdnaSymbols[] = {
#include "idna_symbols.inc"
};

// Symbols and punctuation that UTS #46 keeps but IDNA2008 disallows.
bool is_uts46_symbol(char32_t cp) {
  // Binary search, so the table must stay sorted and its ranges must not overlap.
  std::size_t lo = 0, hi = std::size(kIdnaSymbols);
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (cp < kIdnaSymbols[mid].lo)
      hi = mid;
    else if (cp > kIdnaSymbols[mid].hi)
      lo = mid + 1;
    else
      return true;
  }
  return false;
}

// Runs one label through libidn2. libidn2 always applies the hyphen rules
// that CheckHyphens=false turns off, so hyphens are first swapped for a digit
// the label does not use and swapped back in the result (punycode keeps
// ASCII code points where they are, so the encoding is the same).
bool idn2_label_raw(std::string_view label, std::string& out) {
  std::string input(label);
  char stand_in = 0;
  if (input.find('-') != std::string::npos && !starts_with_xn(input)) {
    for (char d = '0'; d <= '9' && !stand_in; ++d)
      if (input.find(d) == std::string::npos) stand_in = d;
    if (!stand_in) return false;
    for (char& c : input)
      if (c == '-') c = stand_in;
  }
  char* raw = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(input.c_str()),
                                reinterpret_cast<std::uint8_t**>(&raw),
                                IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP);
  // Takes ownership before the result is checked, so the buffer is released on every return.
  std::unique_ptr<char, Idn2Free> result(raw);
  if (rc != IDN2_OK || !raw) return false;
  std::string_view r(raw);
  if (stand_in) {
    // Only the basic part (before the last '-' of an A-label) holds stand-ins.
    std::string fixed(r);
    if (starts_with_xn(fixed)) {
      const std::size_t delim = fixed.rfind('-');
      // With no '-' after the prefix, rfind finds the last hyphen of "xn--" at index 3. The label
      // then has no basic part, and its encoded digits must stay untouched.
      const std::size_t basic_end = delim > 3 ? delim : 4;
      for (std::size_t i = 4; i < basic_end; ++i)
        if (fixed[i] == stand_in) fixed[i] = '-';
    } else {
      for (char& c : fixed)
        if (c == stand_in) c = '-';
    }
    out += fixed;
  } else {
    out.append(r);
  }
  return true;
}

// libidn2 checks labels against IDNA2008, which refuses symbols such as
// U+2603 that UTS #46 allows. Such code points are swapped for unused CJK
// ideographs (valid in both) for the check, and put back in the A-label.
bool idn2_label(std::string_view label, std::string& out) {
  const std::size_t start = out.size();
  if (idn2_label_raw(label, out)) return true;
  out.resize(start);
  // Second attempt, with the symbols swapped out. The same symbol always gets the same ideograph,
  // and one already in the label is never chosen, so the swap can be undone without ambiguity.
  std::u32string cps = utf8_decode(label);
  std::u32string originals, stand_ins;
  char32_t next = 0x4E00;
  for (char32_t& cp : cps) {
    if (!is_uts46_symbol(cp)) continue;
    const std::size_t known = originals.find(cp);
    if (known != std::u32string::npos) {
      cp = stand_ins[known];
      continue;
    }
    while (cps.find(next) != std::u32string::npos) ++next;
    originals += cp;
    stand_ins += next;
    cp = next++;
  }
  // No symbol was swapped, so the first refusal stands.
  if (originals.empty()) return false;
  std::string swapped;
  for (char32_t cp : cps) utf8_append(swapped, cp);
  std::string alabel;
  if (!idn2_label_raw(swapped, alabel) || !starts_with_xn(alabel)) return false;
  std::u32string decoded;
  // Punycode digits depend on the code point values, so the symbols cannot be put back in the
  // encoded text. It is decoded, restored and encoded again.
  if (!punycode_decode(std::string_view(alabel).substr(4), decoded)) return false;
  for (char32_t& cp : decoded) {
    const std::size_t k = stand_ins.find(cp);
    if (k != std::u32string::npos) cp = originals[k];
  }
  out += "xn--";
  punycode_encode(decoded, out);
  return true;
}

// An A-label is valid when it decodes to a non-ASCII label that maps to
// itself: encoding the decoded text again must give the same A-label.
// (libidn2's own A-label check applies IDNA2008 and refuses, for example,
// '+', which UTS #46 allows without STD3 rules.)
bool check_alabel(std::string_view label, std::string& out) {
  std::string lower;
  for (char c : label) lower += to_lower(c);
  std::u32string decoded;
  // The caller has already checked for the four-character prefix. A bare "xn--" decodes to nothing
  // and is refused.
  if (!punycode_decode(std::string_view(lower).substr(4), decoded) || decoded.empty()) return false;
  bool ascii = true;
  for (char32_t cp : decoded) ascii = ascii && cp < 0x80;
  if (ascii) return false;
  std::string unicode;
  for (char32_t cp : decoded) utf8_append(unicode, cp);
  std::string again;
  // Mapping changes a label that was not in its mapped form, an upper-case letter for example, so
  // the new encoding differs and the label is refused.
  if (!idn2_label(unicode, again) || again != lower) return false;
  out += lower;
  return true;
}

}  // namespace

std::string utf8_sanitize(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = utf8_length(s, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.data() + i, len);
      i += len;
    }
  }
  return out;
}

bool domain_to_ascii(std::string_view domain, std::string& out) {
  // U+0000 is a forbidden domain code point; refusing it here also keeps it
  // from cutting short the C strings handed to libidn2.
  if (domain.find('\0') != std::string_view::npos) return false;
  // Labels are split on the full stops UTS #46 maps to '.', and each label is
  // mapped on its own, so no total length limit applies.
  std::size_t start = 0;
  // Runs one step past the end so that the last label is handled by the same code. Empty labels
  // pass through, keeping doubled or trailing dots.
  for (std::size_t i = 0;; ++i) {
    std::size_t sep_len = 0;
    if (i < domain.size()) {
      if (domain[i] == '.') {
        sep_len = 1;
      } else if (domain.compare(i, 3, "\xE3\x80\x82") == 0 ||  // U+3002
                 domain.compare(i, 3, "\xEF\xBC\x8E") == 0 ||  // U+FF0E
                 domain.compare(i, 3, "\xEF\xBD\xA1") == 0) {  // U+FF61
        sep_len = 3;
      } else {
        continue;
      }
    }
    const std::string_view label = domain.substr(start, i - start);
    // Plain ASCII labels only need lowercasing and never reach libidn2, so its hyphen rules do not
    // apply to them.
    if (is_ascii(label) && !starts_with_xn(label)) {
      for (char c : label) out += to_lower(c);
    } else if (is_ascii(label)) {
      if (!check_alabel(label, out)) return false;
    } else {
      std::string mapped;
      if (!idn2_label(label, mapped)) return false;
      // Mapping may leave "xn--" and ASCII (say, once an ignored code point is
      // dropped); that must then be a valid A-label, as if typed so.
      if (starts_with_xn(mapped)) {
        if (!check_alabel(mapped, out)) return false;
      } else {
        out += mapped;
      }
    }
    if (i >= domain.size()) break;
    out += '.';
    start = i + sep_len;
    // The loop's own ++i adds the last byte of the separator, so a three-byte stop moves i by 2
    // here.
    i += sep_len - 1;
  }
  return true;
}

// Appends the serialized host to `out` and returns true, or returns false with `reason` set. On
// failure `out` may already hold part of the host, so the caller must not use what was added.
bool parse_host(std::string_view input, bool opaque, std::string& out, const char*& reason) {
  if (!input.empty() && input[0] == '[') {
    std::array<std::uint16_t, 8> address;
    if (input.size() < 2 || input.back() != ']' ||
        !parse_ipv6(input.substr(1, input.size() - 2), address)) {
      reason = "invalid IPv6 address";
      return false;
    }
    serialize_ipv6(address, out);
    return true;
  }
  if (opaque) {
    for (char c : input)
      if (kForbiddenHost[static_cast<unsigned char>(c)]) {
        reason = "invalid host";
        return false;
      }
    append_encoded(out, input, kC0Set);
    return true;
  }

  // Percent-decode, then domain to ASCII.
  std::string decoded;
  // `domain` may later point into `decoded`, which is declared outside the block so that it
  // outlives the view.
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    decoded.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
      const auto c = static_cast<unsigned char>(input[i]);
      // A '%' without two hex digits is kept as it is, and the forbidden character test below then
      // refuses it.
      if (c == '%' && i + 2 < input.size() && is_hex(static_cast<unsigned char>(input[i + 1])) &&
          is_hex(static_cast<unsigned char>(input[i + 2]))) {
        decoded += static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                                     hex_value(static_cast<unsigned char>(input[i + 2])));
        i += 2;
      } else {
        decoded += static_cast<char>(c);
      }
    }
    domain = decoded;
  }
  const std::size_t host_start = out.size();
  const bool ok =
      is_ascii(domain) ? domain_to_ascii(domain, out) : domain_to_ascii(utf8_sanitize(domain), out);
  // Covers only what this call added, since `out` may already hold the earlier parts of the URL.
  const std::string_view ascii(out.data() + host_start, out.size() - host_start);
  if (!ok || ascii.empty()) {
    reason = "invalid domain";
    return false;
  }
  // Has to come after decoding and mapping, since either can produce such characters: "a%2Fb"
  // holds a '/' only once it is decoded.
  for (char c : ascii)
    if (kForbiddenDomain[static_cast<unsigned char>(c)]) {
      reason = "invalid host";
      return false;
    }
  if (ends_in_number(ascii)) {
    std::uint32_t address;
    if (!parse_ipv4(ascii, address)) {
      reason = "invalid IPv4 address";
      return false;
    }
    // Replaces the name as typed with the canonical address, so "0x7f.1" is stored as 127.0.0.1.
    // The address was read first because `ascii` points into the text cut off here.
    out.resize(host_start);
    serialize_ipv4(address, out);
  }
  return true;
}

}  // namespace weburl::detail
