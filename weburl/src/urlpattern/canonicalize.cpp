/*
 * Turns the text of a pattern component into the spelling the URL parser would give it, or refuses
 * it. Protocol and pathname are set into a dummy URL, parsed, and cut back out; hostnames go to
 * `parse_host`; userinfo, search and hash are percent-encoded with their own sets. Where a
 * protocol argument is taken, it decides between special and other schemes.
 */
#include "urlpattern/canonicalize.h"

#include <weburl/url.h>

#include <algorithm>

#include "chars.h"
#include "host.h"

namespace weburl::detail {

namespace {

std::string strip_tab_newline(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

}  // namespace

bool is_special_protocol(std::optional<std::string_view> protocol) {
  return !protocol || protocol->empty() || classify_scheme(*protocol) != Url::Scheme::kOther;
}

bool canonicalize_protocol(std::string_view value, std::string& out) {
  // Leaves `out` as it came in, so a caller wanting empty text must pass an empty string.
  if (value.empty()) return true;
  std::string probe(value);
  probe += "-dummy://dummy.test";
  const auto url = Url::parse(probe);
  // The probe must be read as exactly this scheme.
  if (!url || url->scheme().size() != value.size() + 6) return false;
  out.assign(url->scheme().substr(0, value.size()));
  return true;
}

bool canonicalize_userinfo(std::string_view value, std::string& out) {
  out.clear();
  append_encoded(out, value, kUserinfoSet);
  return true;
}

bool canonicalize_hostname(std::string_view value, std::string& out,
                           std::optional<std::string_view> protocol) {
  out.clear();
  if (value.empty()) return true;
  const bool special = is_special_protocol(protocol);
  const std::string v = strip_tab_newline(value);
  std::size_t end = 0;
  bool brackets = false;
  // Finds where the host ends: "example.com/x" stops at 11. A colon is refused unless inside
  // brackets, as in "[::1]".
  for (; end < v.size(); ++end) {
    const char c = v[end];
    if (c == '/' || c == '?' || c == '#' || (special && c == '\\')) break;
    if (c == '[') brackets = true;
    if (c == ']') brackets = false;
    if (c == ':' && !brackets) return false;
  }
  // A delimiter came first, or stripping left nothing; a special scheme can't have an empty host.
  if (end == 0) return !special;
  const char* reason = nullptr;
  return parse_host(std::string_view(v).substr(0, end), !special, out, reason);
}

bool canonicalize_pattern_hostname(std::string_view value, std::string& out) {
  const std::string v = strip_tab_newline(value);
  // The colon is refused even within brackets, so IPv6 text has to go through
  // `canonicalize_ipv6_hostname`.
  for (char c : v)
    if (c == '/' || c == '?' || c == '#' || c == '\\' || c == ':') return false;
  return canonicalize_hostname(v, out);
}

bool canonicalize_ipv6_hostname(std::string_view value, std::string& out) {
  out.clear();
  for (char c : value) {
    // Checks characters, not their order or number, so a fragment such as "[:" passes; letters are
    // lowercased.
    if (!is_hex(static_cast<unsigned char>(c)) && c != '[' && c != ']' && c != ':') return false;
    out += to_lower(c);
  }
  return true;
}

bool canonicalize_port(std::string_view value, std::string& out,
                       std::optional<std::string_view> protocol) {
  out.clear();
  if (value.empty()) return true;
  const std::string v = strip_tab_newline(value);
  std::size_t k = 0;
  unsigned port = 0;
  while (k < v.size() && is_digit(static_cast<unsigned char>(v[k]))) {
    port = port * 10 + (v[k] - '0');
    // Checked per digit, so `port` can't overflow. Later non-digits are ignored: "0080x" gives
    // "80".
    if (port > 65535) return false;
    ++k;
  }
  if (k == 0) return false;
  // The scheme's default port is written as empty text.
  if (protocol && static_cast<int>(port) == default_port(classify_scheme(*protocol))) return true;
  out = std::to_string(port);
  return true;
}

bool canonicalize_pathname(std::string_view value, std::string& out) {
  out.clear();
  if (value.empty()) return true;
  const bool leading_slash = value[0] == '/';
  // Path state of a special URL: encode what would otherwise end the path or
  // be trimmed, then let the parser handle segments and dot segments.
  std::string probe = "https://dummy.invalid";
  // Without "/-", "foo" would run on into the host name. The dash also keeps a leading "." or ".."
  // from being read as a dot segment.
  if (!leading_slash) probe += "/-";
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '?' || c == '#' || c == ' ' || (c < 0x20 && c != '\t' && c != '\n' && c != '\r'))
      append_percent(probe, c);
    else
      probe += ch;
  }
  const auto url = Url::parse(probe);
  if (!url) return false;
  std::string_view path = url->pathname();
  // Takes "/-" off again. For "a/.." the parsed path is just "/", shorter than the prefix, hence
  // the `min`.
  if (!leading_slash) path.remove_prefix(std::min<std::size_t>(2, path.size()));
  out.assign(path);
  return true;
}

bool canonicalize_opaque_pathname(std::string_view value, std::string& out) {
  out.clear();
  if (value.empty()) return true;
  const std::string v = strip_tab_newline(value);
  std::size_t q = 0;
  while (q < v.size() && v[q] != '?' && v[q] != '#') ++q;
  std::string_view s = std::string_view(v).substr(0, q);
  // A space right before "?" or "#" becomes "%20": "a ?x" gives "a%20". Text from the delimiter on
  // is dropped.
  if (!s.empty() && s.back() == ' ' && q < v.size()) {
    append_encoded(out, s.substr(0, s.size() - 1), kC0Set);
    out += "%20";
  } else {
    append_encoded(out, s, kC0Set);
  }
  return true;
}

bool canonicalize_search(std::string_view value, std::string& out,
                         std::optional<std::string_view> protocol) {
  out.clear();
  const bool special = is_special_protocol(protocol);
  append_encoded(out, strip_tab_newline(value), special ? kSpecialQuerySet : kQuerySet);
  return true;
}

bool canonicalize_hash(std::string_view value, std::string& out) {
  out.clear();
  append_encoded(out, strip_tab_newline(value), kFragmentSet);
  return true;
}

}  // namespace weburl::detail
