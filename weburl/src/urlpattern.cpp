/*
 * Compiles URL patterns into eight per-component matchers and runs them against URLs. A
 * constructor string is split by ConstructorStringParser into a UrlPatternInit;
 * PatternCompiler::create fills in missing components and takes each one through tokenize,
 * PatternParser and generate_regexp to a PCRE2 program and a normalized pattern string. Literal
 * pattern text goes through an Encoder, so it is compared in the form a parsed URL would have.
 * Matching reduces the input to UrlPattern::Parts and asks the components in turn, stopping at the
 * first mismatch. The protocol is handled first, because whether it is special decides how the
 * pathname is read.
 */
#include <weburl/urlpattern.h>

// Must come before the pcre2.h include: it maps the generic pcre2_ names to the 8-bit library.
// Lengths and match offsets are then counted in bytes and can index a string_view directly.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "chars.h"
#include "host.h"

namespace weburl {

using namespace detail;

namespace detail {

// Owns the compiled program and frees it in the destructor, so it is handed around by shared_ptr
// and not copied.
struct CompiledRegex {
  pcre2_code* code = nullptr;
  ~CompiledRegex() { pcre2_code_free(code); }
};

}  // namespace detail

namespace {

// Both ends are inclusive, as the comparisons in in_ranges require.
struct Range {
  char32_t lo, hi;
};
#include "identifier_ranges.inc"

// Binary search that needs the table sorted by lo and free of overlaps. upper_bound finds the
// first range starting after cp, so the range before it is the one candidate. With {10,20},{30,40}
// and cp 25 it lands on {30,40}, and 25 <= 20 fails for the range before.
template <std::size_t N>
bool in_ranges(const Range (&table)[N], char32_t cp) {
  const Range* it = std::upper_bound(std::begin(table), std::end(table), cp,
                                     [](char32_t c, const Range& r) { return c < r.lo; });
  return it != std::begin(table) && cp <= (it - 1)->hi;
}

// Digits are refused as the first code point. The parser relies on this: unnamed groups are called
// "0", "1" and so on, so a name from the pattern text can't collide with them, and the first
// character alone tells the two kinds apart.
bool is_valid_name_code_point(char32_t cp, bool first) {
  if (cp < 0x80) {
    const auto c = static_cast<unsigned char>(cp);
    if (is_alpha(c) || c == '$' || c == '_') return true;
    return !first && is_digit(c);
  }
  if (first) return in_ranges(kIdStart, cp);
  return cp == 0x200C || cp == 0x200D || in_ranges(kIdContinue, cp);
}

// Url::parse drops these characters by itself, but the canonicalizers that encode text without a
// full parse have to do it here.
std::string strip_tab_newline(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

// A missing or empty protocol counts as special.
bool is_special_protocol(std::optional<std::string_view> protocol) {
  return !protocol || protocol->empty() || classify_scheme(*protocol) != Url::Scheme::kOther;
}

// ---- Canonicalization of component text ------------------------------------

using Encoder = bool (*)(std::string_view, std::string&);

bool canonicalize_protocol(std::string_view value, std::string& out) {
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

// The hostname setter's reading of `value` on a URL of the given scheme
// ("https" when none is known).
bool canonicalize_hostname(std::string_view value, std::string& out,
                           std::optional<std::string_view> protocol = {}) {
  out.clear();
  if (value.empty()) return true;
  const bool special = is_special_protocol(protocol);
  const std::string v = strip_tab_newline(value);
  // Finds where the host ends. A backslash ends it for special schemes alone, and a colon is
  // refused unless it stands inside brackets, so "[::1]" gets through while "host:80" fails.
  std::size_t end = 0;
  bool brackets = false;
  for (; end < v.size(); ++end) {
    const char c = v[end];
    if (c == '/' || c == '?' || c == '#' || (special && c == '\\')) break;
    if (c == '[') brackets = true;
    if (c == ']') brackets = false;
    if (c == ':' && !brackets) return false;
  }
  // Nothing stands before the first delimiter: an empty host is accepted for other schemes but not
  // for special ones.
  if (end == 0) return !special;
  const char* reason = nullptr;
  return parse_host(std::string_view(v).substr(0, end), !special, out, reason);
}

// The hostname of a pattern: unlike the setter, text after a delimiter is not
// dropped but refused, so "example.com/x" cannot pass for "example.com".
bool canonicalize_pattern_hostname(std::string_view value, std::string& out) {
  const std::string v = strip_tab_newline(value);
  for (char c : v)
    if (c == '/' || c == '?' || c == '#' || c == '\\' || c == ':') return false;
  return canonicalize_hostname(v, out);
}

// Checks characters without parsing an address, because a pattern may supply the host in pieces
// around a group, and a piece such as "[2001:" is no valid address on its own. Hex digits are
// lowercased to agree with a serialized host.
bool canonicalize_ipv6_hostname(std::string_view value, std::string& out) {
  out.clear();
  for (char c : value) {
    if (!is_hex(static_cast<unsigned char>(c)) && c != '[' && c != ']' && c != ':') return false;
    out += to_lower(c);
  }
  return true;
}

bool canonicalize_port(std::string_view value, std::string& out,
                       std::optional<std::string_view> protocol = {}) {
  out.clear();
  if (value.empty()) return true;
  const std::string v = strip_tab_newline(value);
  std::size_t k = 0;
  unsigned port = 0;
  // Reads leading digits and ignores what follows, so "80abc" gives 80, while text without a
  // leading digit fails. The bound is tested after each digit, which keeps the product far from
  // overflow however long the input is.
  while (k < v.size() && is_digit(static_cast<unsigned char>(v[k]))) {
    port = port * 10 + (v[k] - '0');
    if (port > 65535) return false;
    ++k;
  }
  if (k == 0) return false;
  // A scheme's default port is represented by empty text, as in a parsed URL: "443" with "https"
  // leaves `out` empty and still succeeds.
  if (protocol && static_cast<int>(port) == default_port(classify_scheme(*protocol))) return true;
  // Printing the number again drops leading zeros, so "0080" becomes "80".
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
  // A value without a leading slash is often a fragment next to a group, and must not gain a
  // slash. "bar" is probed as "/-bar" and the two extra characters are cut off afterwards. The
  // dash also keeps a leading ".." from being read as a dot segment, since the parser sees "-..".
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
  // Dot segments can shrink the path below the two added characters: "a/.." is probed as "/-a/.."
  // and comes back as "/". The min keeps remove_prefix within the view.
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
  // A space directly before '?' or '#' is written as "%20", so "a ?x" gives "a%20". Without a
  // delimiter the text is encoded as it stands.
  if (!s.empty() && s.back() == ' ' && q < v.size()) {
    append_encoded(out, s.substr(0, s.size() - 1), kC0Set);
    out += "%20";
  } else {
    append_encoded(out, s, kC0Set);
  }
  return true;
}

bool canonicalize_search(std::string_view value, std::string& out,
                         std::optional<std::string_view> protocol = {}) {
  out.clear();
  const bool special = is_special_protocol(protocol);
  // The encode set depends on the scheme, because a special URL escapes a different set of
  // characters in its query. With no protocol given, the special set is used.
  append_encoded(out, strip_tab_newline(value), special ? kSpecialQuerySet : kQuerySet);
  return true;
}

bool canonicalize_hash(std::string_view value, std::string& out) {
  out.clear();
  append_encoded(out, strip_tab_newline(value), kFragmentSet);
  return true;
}

// ---- Tokenizer -----------------------------------------------------------------

enum class TokenType {
  kOpen,
  kClose,
  kRegexp,
  kName,
  kChar,
  kEscapedChar,
  kOtherModifier,
  kAsterisk,
  kEnd,
  kInvalidChar
};

// `value` is a view into the tokenized input, which therefore has to outlive the tokens. `index`
// marks where the token starts, including a leading ':', '(' or backslash that `value` leaves out.
struct Token {
  TokenType type;
  std::size_t index;  // byte offset in the input
  std::string_view value;
};

enum class Policy { kStrict, kLenient };

// Splits a pattern into tokens and closes the list with a kEnd token, so `tokens` is non-empty
// after success. Returns false under the strict policy alone.
bool tokenize(std::string_view input, Policy policy, std::vector<Token>& tokens) {
  tokens.clear();
  std::size_t index = 0;
  const std::size_t n = input.size();
  // Records the token at the current `index` before moving on, so the order of the two statements
  // matters.
  auto add = [&](TokenType type, std::size_t next, std::size_t value_pos, std::size_t value_len) {
    tokens.push_back({type, index, input.substr(value_pos, value_len)});
    index = next;
  };
  auto error = [&](std::size_t next, std::size_t value_pos) {
    if (policy == Policy::kStrict) return false;
    add(TokenType::kInvalidChar, next, value_pos, next - value_pos);
    return true;
  };
  while (index < n) {
    std::size_t len;
    const char32_t c = decode_at(input, index, len);
    const std::size_t next = index + len;
    if (c == '*') {
      add(TokenType::kAsterisk, next, index, len);
    } else if (c == '+' || c == '?') {
      add(TokenType::kOtherModifier, next, index, len);
    } else if (c == '\\') {
      if (next >= n) {
        if (!error(next, index)) return false;
        continue;
      }
      std::size_t elen;
      decode_at(input, next, elen);
      // The value is the escaped character without its backslash. Later stages compare or emit it
      // as literal text, whatever meaning it has in pattern syntax.
      add(TokenType::kEscapedChar, next + elen, next, elen);
    } else if (c == '{') {
      add(TokenType::kOpen, next, index, len);
    } else if (c == '}') {
      add(TokenType::kClose, next, index, len);
    } else if (c == ':') {
      // Takes the longest run of name code points. For ":id-x" the value is "id" and scanning
      // resumes at '-'. A colon followed by a digit, as in "host:8080", is no name and goes down
      // the error path.
      std::size_t pos = next;
      while (pos < n) {
        std::size_t clen;
        const char32_t nc = decode_at(input, pos, clen);
        if (!is_valid_name_code_point(nc, pos == next)) break;
        pos += clen;
      }
      if (pos <= next) {
        if (!error(next, index)) return false;
        continue;
      }
      add(TokenType::kName, pos, next, pos - next);
    } else if (c == '(') {
      // Scans a parenthesized regular expression, counting nested parentheses and stepping over
      // escapes so that "\)" does not close the group. Non-ASCII text and a leading '?' are
      // refused. A nested '(' must be followed by '?', because a plain inner group would add a
      // capture that has no name.
      int depth = 1;
      std::size_t pos = next;
      const std::size_t start = pos;
      bool failed = false;
      while (pos < n) {
        std::size_t clen;
        const char32_t rc = decode_at(input, pos, clen);
        if (rc >= 0x80 || (pos == start && rc == '?')) {
          failed = true;
          break;
        }
        if (rc == '\\') {
          if (pos + 1 >= n) {
            failed = true;
            break;
          }
          std::size_t elen;
          if (decode_at(input, pos + 1, elen) >= 0x80) {
            failed = true;
            break;
          }
          pos += 1 + elen;
          continue;
        }
        if (rc == ')') {
          if (--depth == 0) {
            ++pos;
            break;
          }
        } else if (rc == '(') {
          ++depth;
          if (pos + 1 >= n || input[pos + 1] != '?') {
            failed = true;
            break;
          }
        }
        ++pos;
      }
      // The order of the tests matters: after a failure at the very first character, or with no
      // text after '(', the subtraction would wrap around, but the earlier conditions have already
      // decided. The last one rejects "()". For "(a)", start is 1 and pos is 3, giving a value of
      // length 1.
      if (failed || depth != 0 || pos - start - 1 == 0) {
        // A lenient scan resumes right after the '(' and reads the contents as ordinary tokens.
        if (!error(start, index)) return false;
        continue;
      }
      add(TokenType::kRegexp, pos, start, pos - start - 1);
    } else {
      add(TokenType::kChar, next, index, len);
    }
  }
  // Its index equals the input length, so the text of a last component can be cut using this
  // token's index as the end.
  tokens.push_back({TokenType::kEnd, index, {}});
  return true;
}

// ---- Pattern parser -------------------------------------------------------------

enum class PartType { kFixed, kRegexp, kSegmentWildcard, kFullWildcard };
enum class Modifier { kNone, kOptional, kZeroOrMore, kOneOrMore };

// One piece of a parsed component. Fixed parts use `value` and `modifier` alone, with the value
// already encoded. The others have a name, and `value` holds the expression for kRegexp but is
// empty for the two wildcard types.
struct Part {
  PartType type;
  std::string value;
  Modifier modifier;
  std::string name, prefix, suffix;
};

// `delimiter` is what a bare ":name" can't cross. `prefix` is the character that, standing right
// before a group, becomes part of it and is repeated or omitted together with it.
struct ComponentOptions {
  std::string_view delimiter;  // "", "." or "/"
  std::string_view prefix;     // "" or "/"
  bool ignore_case = false;
};

constexpr std::string_view kFullWildcard = ".*";

// Includes '/' in the escaped characters, so the delimiter class for paths reads "[^\/]+?". A
// pattern must spell the class the same way to be recognized as a segment wildcard.
std::string escape_regexp(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string escape_pattern(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// With an empty delimiter this yields "[^]+?", which compiles as "one or more of anything" because
// compile_component sets PCRE2_ALLOW_EMPTY_CLASS.
std::string segment_wildcard(const ComponentOptions& o) {
  return "[^" + escape_regexp(o.delimiter) + "]+?";
}

std::string_view modifier_text(Modifier m) {
  switch (m) {
    case Modifier::kOptional:
      return "?";
    case Modifier::kZeroOrMore:
      return "*";
    case Modifier::kOneOrMore:
      return "+";
    default:
      return "";
  }
}

// Turns one component's text into a list of parts. An instance serves a single parse, since its
// token position, pending text and name counter are not reset. It keeps a reference to the
// options, which must live as long as the parser.
class PatternParser {
 public:
  PatternParser(const ComponentOptions& options, Encoder encoder)
      : options_(options), encode_(encoder), segment_wildcard_(segment_wildcard(options)) {}

  bool parse(std::string_view input, std::vector<Part>& parts) {
    if (!tokenize(input, Policy::kStrict, tokens_)) return false;
    parts_ = &parts;
    while (index_ < tokens_.size()) {
      const Token* char_token = try_consume(TokenType::kChar);
      const Token* name_token = try_consume(TokenType::kName);
      const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
      if (name_token || regexp_or_wildcard) {
        // A character before a group stays with it when it equals the configured prefix. In a
        // path, "/:id?" makes the slash optional along with the id. With "a:id" the 'a' joins the
        // pending literal text instead.
        std::string prefix = char_token ? std::string(char_token->value) : std::string();
        if (!prefix.empty() && prefix != options_.prefix) {
          pending_ += prefix;
          prefix.clear();
        }
        // Pending literals have to be emitted before the group so that the parts keep their input
        // order.
        if (!flush_pending()) return false;
        const Token* modifier = try_consume_modifier();
        if (!add_part(prefix, name_token, regexp_or_wildcard, "", modifier)) return false;
        continue;
      }
      const Token* fixed = char_token ? char_token : try_consume(TokenType::kEscapedChar);
      if (fixed) {
        pending_ += fixed->value;
        continue;
      }
      if (try_consume(TokenType::kOpen)) {
        // Inside braces the order is text, optional group, text. Without a group the first
        // consume_text takes everything, so the suffix is then empty. Anything else before '}',
        // such as a second group or a nested brace, fails the parse.
        const std::string prefix = consume_text();
        const Token* name = try_consume(TokenType::kName);
        const Token* rw = try_consume_regexp_or_wildcard(name);
        const std::string suffix = consume_text();
        if (!try_consume(TokenType::kClose)) return false;
        const Token* modifier = try_consume_modifier();
        if (!add_part(prefix, name, rw, suffix, modifier)) return false;
        continue;
      }
      if (!flush_pending()) return false;
      // Reached when the token fits nowhere. A stray '}' or a modifier with nothing to modify, as
      // in "a?", fails here; the end token is consumed and ends the loop.
      if (!try_consume(TokenType::kEnd)) return false;
    }
    return true;
  }

 private:
  const Token* try_consume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }
  const Token* try_consume_modifier() {
    const Token* t = try_consume(TokenType::kOtherModifier);
    return t ? t : try_consume(TokenType::kAsterisk);
  }
  // An asterisk is a wildcard only when no name came before it. In ":id*" it is left for
  // try_consume_modifier, and in "**" the first is the wildcard and the second its modifier.
  const Token* try_consume_regexp_or_wildcard(const Token* name) {
    const Token* t = try_consume(TokenType::kRegexp);
    if (!name && !t) t = try_consume(TokenType::kAsterisk);
    return t;
  }
  std::string consume_text() {
    std::string result;
    for (;;) {
      const Token* t = try_consume(TokenType::kChar);
      if (!t) t = try_consume(TokenType::kEscapedChar);
      if (!t) return result;
      result += t->value;
    }
  }
  bool encode(std::string_view s, std::string& out) { return encode_(s, out); }

  // Encodes the collected text in one go, so the encoder sees a whole literal run and not single
  // characters. This matters for hosts, ports and dot segments, which can't be judged one
  // character at a time.
  bool flush_pending() {
    if (pending_.empty()) return true;
    std::string encoded;
    if (!encode(pending_, encoded)) return false;
    pending_.clear();
    parts_->push_back({PartType::kFixed, std::move(encoded), Modifier::kNone, "", "", ""});
    return true;
  }

  bool add_part(const std::string& prefix, const Token* name_token, const Token* rw,
                const std::string& suffix, const Token* modifier_token) {
    Modifier modifier = Modifier::kNone;
    if (modifier_token) {
      modifier = modifier_token->value == "?"   ? Modifier::kOptional
                 : modifier_token->value == "*" ? Modifier::kZeroOrMore
                                                : Modifier::kOneOrMore;
    }
    // Braces without a group or modifier just join their text to the surrounding literal: "a{bc}d"
    // ends up as the one fixed part "abcd".
    if (!name_token && !rw && modifier == Modifier::kNone) {
      pending_ += prefix;
      return true;
    }
    if (!flush_pending()) return false;
    // A modified literal such as "{abc}?" gets a fixed part of its own and no capture. Empty
    // braces with a modifier add nothing.
    if (!name_token && !rw) {
      if (prefix.empty()) return true;
      std::string encoded;
      if (!encode(prefix, encoded)) return false;
      parts_->push_back({PartType::kFixed, std::move(encoded), modifier, "", "", ""});
      return true;
    }
    std::string regexp;
    if (!rw)
      regexp = segment_wildcard_;
    else if (rw->type == TokenType::kAsterisk)
      regexp = kFullWildcard;
    else
      regexp = rw->value;
    // Expressions written out by hand are folded into the matching wildcard type, so "(.*)" and
    // "*" give the same part. This keeps them from counting as regexp groups and allows the
    // shortcuts in compile_component.
    PartType type = PartType::kRegexp;
    if (regexp == segment_wildcard_) {
      type = PartType::kSegmentWildcard;
      regexp.clear();
    } else if (regexp == kFullWildcard) {
      type = PartType::kFullWildcard;
      regexp.clear();
    }
    std::string name;
    if (name_token)
      name = name_token->value;
    else
      name = std::to_string(next_numeric_name_++);
    // Names must be unique within the component, so ":id/:id" is refused. Fixed parts have an
    // empty name and are skipped.
    for (const Part& p : *parts_)
      if (p.type != PartType::kFixed && p.name == name) return false;
    std::string encoded_prefix, encoded_suffix;
    if (!encode(prefix, encoded_prefix) || !encode(suffix, encoded_suffix)) return false;
    parts_->push_back({type, std::move(regexp), modifier, std::move(name),
                       std::move(encoded_prefix), std::move(encoded_suffix)});
    return true;
  }

  const ComponentOptions& options_;
  Encoder encode_;
  std::string segment_wildcard_;
  std::vector<Token> tokens_;
  std::vector<Part>* parts_ = nullptr;
  std::string pending_;
  std::size_t index_ = 0;
  int next_numeric_name_ = 0;
};

// Builds one anchored expression for the component. Each part that isn't fixed adds exactly one
// capture of its own and pushes its name in the same order, so names[i] belongs to capture i + 1.
std::string generate_regexp(const std::vector<Part>& parts, const ComponentOptions& o,
                            std::vector<std::string>& names) {
  std::string r = "^";
  const std::string seg = segment_wildcard(o);
  for (const Part& p : parts) {
    const std::string_view mod = modifier_text(p.modifier);
    if (p.type == PartType::kFixed) {
      if (p.modifier == Modifier::kNone) {
        r += escape_regexp(p.value);
      } else {
        r += "(?:" + escape_regexp(p.value) + ")";
        r += mod;
      }
      continue;
    }
    names.push_back(p.name);
    std::string value = p.value;
    if (p.type == PartType::kSegmentWildcard) value = seg;
    if (p.type == PartType::kFullWildcard) value = kFullWildcard;
    const bool single = p.modifier == Modifier::kNone || p.modifier == Modifier::kOptional;
    if (p.prefix.empty() && p.suffix.empty()) {
      if (single)
        r += "(" + value + ")";
      else
        r += "((?:" + value + ")" + std::string(mod) + ")";
      if (single) r += mod;
      continue;
    }
    const std::string pre = escape_regexp(p.prefix), suf = escape_regexp(p.suffix);
    if (single) {
      r.append("(?:").append(pre).append("(").append(value).append(")").append(suf).append(")");
      r += mod;
      continue;
    }
    // A repeated group with affixes captures everything between the first prefix and the last
    // suffix, and puts suffix and prefix between rounds. In a path "/:id+" becomes
    // "(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))", so "/a/b" captures "a/b".
    r.append("(?:").append(pre).append("((?:").append(value).append(")(?:").append(suf);
    r.append(pre).append("(?:").append(value).append("))*)").append(suf).append(")");
    // The expression above already needs at least one round, so making it optional as a whole
    // turns "one or more" into "zero or more".
    if (p.modifier == Modifier::kZeroOrMore) r += "?";
  }
  r += "$";
  return r;
}

// Returns 0 for empty text, which is_valid_name_code_point rejects, so callers need no check of
// their own.
char32_t first_code_point(std::string_view s) {
  std::size_t len;
  return s.empty() ? 0 : decode_at(s, 0, len);
}

char32_t last_code_point(std::string_view s) {
  if (s.empty()) return 0;
  // Steps back over UTF-8 continuation bytes (10xxxxxx) to the start of the last character before
  // decoding it.
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80) --i;
  std::size_t len;
  return decode_at(s, i, len);
}

// Writes the parts back as pattern text in a normalized form. Braces, parentheses and backslashes
// are added where neighbouring pieces would otherwise be read differently when the result is
// parsed again.
std::string generate_pattern_string(const std::vector<Part>& parts, const ComponentOptions& o) {
  std::string r;
  const std::string seg = segment_wildcard(o);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Part& p = parts[i];
    const Part* prev = i > 0 ? &parts[i - 1] : nullptr;
    const Part* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
    if (p.type == PartType::kFixed) {
      if (p.modifier == Modifier::kNone) {
        r += escape_pattern(p.value);
      } else {
        r += "{" + escape_pattern(p.value) + "}";
        r += modifier_text(p.modifier);
      }
      continue;
    }
    const bool custom_name = !is_digit(static_cast<unsigned char>(p.name[0]));
    bool grouping = !p.suffix.empty() || (!p.prefix.empty() && p.prefix != o.prefix);
    // A bare ":id" would swallow what follows it. Before fixed text "x" it would read as ":idx",
    // so the output is "{:id}x". Before an unnamed group, whose name starts with a digit, the "("
    // or "*" would be taken as its expression or modifier.
    if (!grouping && custom_name && p.type == PartType::kSegmentWildcard &&
        p.modifier == Modifier::kNone && next && next->prefix.empty() && next->suffix.empty()) {
      if (next->type == PartType::kFixed)
        grouping = is_valid_name_code_point(first_code_point(next->value), false);
      else
        grouping = is_digit(static_cast<unsigned char>(next->name[0]));
    }
    // Fixed text ending in the prefix character would lose it to this part when parsed again.
    // "/{:id}" therefore keeps its braces, because "/:id" would make the slash the group's prefix.
    if (!grouping && p.prefix.empty() && prev && prev->type == PartType::kFixed &&
        !o.prefix.empty() && last_code_point(prev->value) == static_cast<char32_t>(o.prefix[0]))
      grouping = true;
    if (grouping) r += "{";
    r += escape_pattern(p.prefix);
    if (custom_name) r += ":" + p.name;
    if (p.type == PartType::kRegexp) {
      r += "(" + p.value + ")";
    } else if (p.type == PartType::kSegmentWildcard && !custom_name) {
      r += "(" + seg + ")";
    } else if (p.type == PartType::kFullWildcard) {
      // A "*" directly after an unmodified group would be read as that group's modifier, so in
      // that position the wildcard is written as "(.*)". "(a)(.*)" must not become "(a)*".
      if (!custom_name && (!prev || prev->type == PartType::kFixed ||
                           prev->modifier != Modifier::kNone || grouping || !p.prefix.empty()))
        r += "*";
      else
        r += "(" + std::string(kFullWildcard) + ")";
    }
    // Keeps a suffix from running into the name: the name "id" with the suffix "x" is written
    // "{:id\x}".
    if (p.type == PartType::kSegmentWildcard && custom_name && !p.suffix.empty() &&
        is_valid_name_code_point(first_code_point(p.suffix), false))
      r += "\\";
    r += escape_pattern(p.suffix);
    if (grouping) r += "}";
    r += modifier_text(p.modifier);
  }
  return r;
}

// Per-thread match data, so matching does not allocate once it has grown.
pcre2_match_data* thread_match_data(std::uint32_t pairs) {
  struct Holder {
    pcre2_match_data* data = nullptr;
    std::uint32_t pairs = 0;
    ~Holder() { pcre2_match_data_free(data); }
  };
  thread_local Holder holder;
  // The block grows and is not shrunk, and any later match on this thread overwrites it. Results
  // must be copied out before the next call. If allocation fails, `pairs` goes back to 0, so the
  // next call tries again, and the null result makes the callers report no match.
  if (holder.pairs < pairs) {
    pcre2_match_data_free(holder.data);
    holder.data = pcre2_match_data_create(pairs, nullptr);
    holder.pairs = holder.data ? pairs : 0;
  }
  return holder.data;
}

// Compares byte by byte, so it is used for ASCII pattern text; see the is_ascii test where the
// exact shortcut is chosen.
bool equal_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  return true;
}

}  // namespace

// ---- Components -------------------------------------------------------------------

class PatternCompiler {
 public:
  // Takes one component from text to a ready matcher. False means a syntax error, text its encoder
  // refuses, or an expression PCRE2 won't compile; `out` may then be partly filled and should be
  // dropped.
  static bool compile_component(std::string_view input, Encoder encode,
                                const ComponentOptions& options, PatternComponent& out) {
    std::vector<Part> parts;
    PatternParser parser(options, encode);
    if (!parser.parse(input, parts)) return false;
    std::vector<std::string> names;
    const std::string regexp = generate_regexp(parts, options, names);
    out.pattern_ = generate_pattern_string(parts, options);
    out.names_ = std::move(names);
    out.ignore_case_ = options.ignore_case;
    out.has_regexp_groups_ = false;
    out.empty_is_unset_.clear();
    for (const Part& p : parts) {
      out.has_regexp_groups_ |= p.type == PartType::kRegexp;
      // Gets one entry per name, in step with names_. An optional group without affixes compiles
      // to "(...)?" and may take part while consuming nothing; match() then reports it as unset
      // instead of as empty text.
      if (p.type != PartType::kFixed)
        out.empty_is_unset_.push_back(p.modifier == Modifier::kOptional && p.prefix.empty() &&
                                      p.suffix.empty());
    }

    auto compiled = std::make_shared<CompiledRegex>();
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_compile_context* ctx = pcre2_compile_context_create(nullptr);
    pcre2_set_compile_extra_options(ctx, PCRE2_EXTRA_ALT_BSUX);
    std::uint32_t flags = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_ALLOW_EMPTY_CLASS |
                          PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C | PCRE2_ALT_BSUX;
    if (options.ignore_case) flags |= PCRE2_CASELESS;
    compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(regexp.data()), regexp.size(),
                                   flags, &error, &offset, ctx);
    pcre2_compile_context_free(ctx);
    if (!compiled->code) return false;
    std::uint32_t captures = 0;
    pcre2_pattern_info(compiled->code, PCRE2_INFO_CAPTURECOUNT, &captures);
    // An expression can bring captures of its own, for example "((?<x>a))", which the tokenizer
    // lets through. They would shift the numbering against names_, so such a pattern is refused.
    if (captures != out.names_.size()) return false;
    // The result is ignored on purpose: without JIT code pcre2_match falls back to the
    // interpreter.
    pcre2_jit_compile(compiled->code, PCRE2_JIT_COMPLETE);
    out.regex_ = std::move(compiled);

    // Shortcuts for the common shapes: "*" and plain text.
    out.kind_ = PatternComponent::Kind::kRegex;
    // The parts list decides the shortcut, so patterns spelled differently share it. The
    // expression has already been compiled by now, so invalid input is refused on every route.
    // Text with non-ASCII characters stays with the regex under ignore_case, because folding it
    // takes more than a byte comparison.
    if (parts.size() == 1 && parts[0].type == PartType::kFullWildcard &&
        parts[0].modifier == Modifier::kNone && parts[0].prefix.empty() &&
        parts[0].suffix.empty()) {
      out.kind_ = PatternComponent::Kind::kAnything;
    } else if (parts.empty() || (parts.size() == 1 && parts[0].type == PartType::kFixed &&
                                 parts[0].modifier == Modifier::kNone &&
                                 (!options.ignore_case || is_ascii(parts[0].value)))) {
      out.kind_ = PatternComponent::Kind::kExact;
      out.exact_ = parts.empty() ? std::string() : parts[0].value;
    }
    return true;
  }

  // Asks the compiled protocol, not its text, so "http{s}?" counts as special. So does "*", which
  // is what a missing protocol becomes in create.
  static bool matches_special_scheme(const PatternComponent& protocol) {
    for (std::string_view s : {"http", "https", "ws", "wss", "ftp", "file"})
      if (protocol.matches(s)) return true;
    return false;
  }

  static Expected<UrlPattern> create(const UrlPatternInit& init, UrlPattern::Options options);
};

bool PatternComponent::matches(std::string_view input) const {
  switch (kind_) {
    case Kind::kAnything:
      return true;
    case Kind::kExact:
      return ignore_case_ ? equal_ignore_case(input, exact_) : input == exact_;
    case Kind::kRegex:
      break;
  }
  // One pair for the whole match and one for each group, here and in match().
  pcre2_match_data* md = thread_match_data(static_cast<std::uint32_t>(names_.size() + 1));
  if (!md) return false;
  return pcre2_match(regex_->code, reinterpret_cast<PCRE2_SPTR>(input.data()), input.size(), 0, 0,
                     md, nullptr) >= 0;
}

std::optional<ComponentMatch> PatternComponent::match(std::string_view input) const {
  ComponentMatch result;
  result.input.assign(input);
  if (kind_ == Kind::kAnything) {
    // This kind comes from exactly one unmodified wildcard part, so names_ has one entry.
    result.groups.emplace_back(names_[0], std::string(input));
    return result;
  }
  if (kind_ == Kind::kExact) {
    if (!matches(input)) return std::nullopt;
    return result;
  }
  pcre2_match_data* md = thread_match_data(static_cast<std::uint32_t>(names_.size() + 1));
  if (!md) return std::nullopt;
  const int rc = pcre2_match(regex_->code, reinterpret_cast<PCRE2_SPTR>(input.data()), input.size(),
                             0, 0, md, nullptr);
  if (rc < 0) return std::nullopt;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  for (std::size_t i = 0; i < names_.size(); ++i) {
    const PCRE2_SIZE b = ov[2 * (i + 1)], e = ov[2 * (i + 1) + 1];
    // `rc` is one more than the highest group that took part, so groups at or above it are unset.
    // Earlier groups that were skipped carry PCRE2_UNSET. Both are reported as nullopt, which
    // differs from a group that matched empty text.
    if (static_cast<int>(i + 1) >= rc || b == PCRE2_UNSET || (b == e && empty_is_unset_[i]))
      result.groups.emplace_back(names_[i], std::nullopt);
    else
      result.groups.emplace_back(names_[i], std::string(input.substr(b, e - b)));
  }
  return result;
}

// ---- Constructor string parser ------------------------------------------------------

namespace {

// kInit and kAuthority own no component, so field() returns null for them. Each stands for a
// stretch that is scanned ahead and then scanned again from its start, once a delimiter shows what
// it is.
enum class CsState {
  kInit,
  kProtocol,
  kAuthority,
  kUsername,
  kPassword,
  kHostname,
  kPort,
  kPathname,
  kSearch,
  kHash,
  kDone
};

// Splits a full pattern string into components without interpreting them; the pieces keep their
// pattern syntax and are compiled later. It works on tokens and not on characters, so delimiters
// inside names, regular expressions and braces don't split. An instance serves one parse, and
// `input` must outlive it.
class ConstructorStringParser {
 public:
  explicit ConstructorStringParser(std::string_view input) : input_(input) {}

  bool parse(UrlPatternInit& result) {
    if (!tokenize(input_, Policy::kLenient, tokens_)) return false;
    result_ = &result;
    while (token_index_ < tokens_.size()) {
      // The default step. rewind() and change_state() set it to 0, because they have already
      // placed token_index_ where the next round should look.
      token_increment_ = 1;
      if (tokens_[token_index_].type == TokenType::kEnd) {
        // The end came without a protocol suffix, so the string is relative. Scanning starts over,
        // and the first token decides between hash, search and pathname.
        if (state_ == CsState::kInit) {
          rewind();
          if (is_hash_prefix())
            change_state(CsState::kHash, 1);
          else if (is_search_prefix())
            change_state(CsState::kSearch, 1);
          else
            change_state(CsState::kPathname, 0);
          token_index_ += token_increment_;
          continue;
        }
        // No '@', '/', '?' or '#' followed, so the whole authority is a host, and it is scanned
        // again as one.
        if (state_ == CsState::kAuthority) {
          rewind_and_set(CsState::kHostname);
          token_index_ += token_increment_;
          continue;
        }
        change_state(CsState::kDone, 0);
        break;
      }
      // Inside braces tokens are skipped up to the closing one, including a further '{', so the
      // depth is 0 or 1.
      if (group_depth_ > 0) {
        if (is_group_close())
          --group_depth_;
        else {
          token_index_ += token_increment_;
          continue;
        }
      }
      if (is_group_open()) {
        ++group_depth_;
        token_index_ += token_increment_;
        continue;
      }
      switch (state_) {
        case CsState::kInit:
          // Until the colon turns up, nothing shows that a protocol is there. Once found, the scan
          // returns to the start to read it as a component.
          if (is_protocol_suffix()) rewind_and_set(CsState::kProtocol);
          break;
        case CsState::kProtocol:
          if (is_protocol_suffix()) {
            // Needed right here, because the next state and the default pathname in change_state
            // depend on it.
            if (!compute_protocol_matches_special()) return false;
            CsState next = CsState::kPathname;
            int skip = 1;
            if (next_is_authority_slashes()) {
              // Skips the colon and both slashes. A special protocol without slashes still goes to
              // the authority, but skips the colon alone.
              next = CsState::kAuthority;
              skip = 3;
            } else if (protocol_matches_special_) {
              next = CsState::kAuthority;
            }
            change_state(next, skip);
          }
          break;
        case CsState::kAuthority:
          // An '@' proves that user information comes first, so the stretch is read again from its
          // start as a username. Any delimiter that ends the authority without one means it was a
          // host.
          if (is_identity_terminator())
            rewind_and_set(CsState::kUsername);
          else if (is_pathname_start() || is_search_prefix() || is_hash_prefix())
            rewind_and_set(CsState::kHostname);
          break;
        case CsState::kUsername:
          if (is_password_prefix())
            change_state(CsState::kPassword, 1);
          else if (is_identity_terminator())
            change_state(CsState::kHostname, 1);
          break;
        case CsState::kPassword:
          if (is_identity_terminator()) change_state(CsState::kHostname, 1);
          break;
        case CsState::kHostname:
          // Colons inside brackets belong to an IPv6 address, so a port begins only at depth 0.
          if (is_special_char(token_index_, "["))
            ++ipv6_depth_;
          else if (is_special_char(token_index_, "]"))
            --ipv6_depth_;
          else if (is_special_char(token_index_, ":") && ipv6_depth_ == 0)
            change_state(CsState::kPort, 1);
          else if (is_pathname_start())
            change_state(CsState::kPathname, 0);
          else if (is_search_prefix())
            change_state(CsState::kSearch, 1);
          else if (is_hash_prefix())
            change_state(CsState::kHash, 1);
          break;
        case CsState::kPort:
          if (is_pathname_start())
            change_state(CsState::kPathname, 0);
          else if (is_search_prefix())
            change_state(CsState::kSearch, 1);
          else if (is_hash_prefix())
            change_state(CsState::kHash, 1);
          break;
        case CsState::kPathname:
          if (is_search_prefix())
            change_state(CsState::kSearch, 1);
          else if (is_hash_prefix())
            change_state(CsState::kHash, 1);
          break;
        case CsState::kSearch:
          if (is_hash_prefix()) change_state(CsState::kHash, 1);
          break;
        case CsState::kHash:
        case CsState::kDone:
          break;
      }
      token_index_ += token_increment_;
    }
    // A pattern that names a host but no port means the default port. Left unset, the port would
    // later be filled with "*".
    if (result.hostname && !result.port) result.port = "";
    return true;
  }

 private:
  // Clamps to the last token, which is kEnd with an empty value, so looking ahead past the end
  // compares unequal to any delimiter.
  const Token& safe_token(std::size_t i) const {
    return i < tokens_.size() ? tokens_[i] : tokens_.back();
  }
  bool is_special_char(std::size_t i, std::string_view value) const {
    const Token& t = safe_token(i);
    if (t.value != value) return false;
    return t.type == TokenType::kChar || t.type == TokenType::kEscapedChar ||
           t.type == TokenType::kInvalidChar;
  }
  bool is_protocol_suffix() const { return is_special_char(token_index_, ":"); }
  bool next_is_authority_slashes() const {
    return is_special_char(token_index_ + 1, "/") && is_special_char(token_index_ + 2, "/");
  }
  bool is_identity_terminator() const { return is_special_char(token_index_, "@"); }
  bool is_password_prefix() const { return is_special_char(token_index_, ":"); }
  bool is_pathname_start() const { return is_special_char(token_index_, "/"); }
  bool is_hash_prefix() const { return is_special_char(token_index_, "#"); }
  // An unescaped '?' can be a modifier or the start of the search. After a name, expression,
  // closing brace or asterisk it is a modifier, as in "/:id?"; after plain text, as in "/a?b", it
  // starts the search.
  bool is_search_prefix() const {
    if (is_special_char(token_index_, "?")) return true;
    if (tokens_[token_index_].value != "?") return false;
    if (token_index_ == 0) return true;
    const TokenType prev = safe_token(token_index_ - 1).type;
    return !(prev == TokenType::kName || prev == TokenType::kRegexp || prev == TokenType::kClose ||
             prev == TokenType::kAsterisk);
  }
  bool is_group_open() const { return tokens_[token_index_].type == TokenType::kOpen; }
  bool is_group_close() const { return tokens_[token_index_].type == TokenType::kClose; }

  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }
  void rewind_and_set(CsState s) {
    rewind();
    state_ = s;
  }
  // Cuts the original text from the component's first token up to the current one, so escapes and
  // group syntax are preserved.
  std::string component_string() const {
    const std::size_t start = safe_token(component_start_).index;
    const std::size_t end = tokens_[token_index_].index;
    return std::string(input_.substr(start, end - start));
  }
  std::optional<std::string>* field(CsState s) {
    switch (s) {
      case CsState::kProtocol:
        return &result_->protocol;
      case CsState::kUsername:
        return &result_->username;
      case CsState::kPassword:
        return &result_->password;
      case CsState::kHostname:
        return &result_->hostname;
      case CsState::kPort:
        return &result_->port;
      case CsState::kPathname:
        return &result_->pathname;
      case CsState::kSearch:
        return &result_->search;
      case CsState::kHash:
        return &result_->hash;
      default:
        return nullptr;
    }
  }
  // Stores the component that just ended, fills in those that were jumped over, then starts the
  // next one `skip` tokens further on. The store must come first, since it depends on the old
  // state_ and component_start_.
  void change_state(CsState next, int skip) {
    if (auto* f = field(state_)) *f = component_string();
    if (state_ != CsState::kInit && next != CsState::kDone) {
      const bool before_host = state_ == CsState::kProtocol || state_ == CsState::kAuthority ||
                               state_ == CsState::kUsername || state_ == CsState::kPassword;
      const bool before_path =
          before_host || state_ == CsState::kHostname || state_ == CsState::kPort;
      if (before_host &&
          (next == CsState::kPort || next == CsState::kPathname || next == CsState::kSearch ||
           next == CsState::kHash) &&
          !result_->hostname)
        result_->hostname = "";
      if (before_path && (next == CsState::kSearch || next == CsState::kHash) && !result_->pathname)
        result_->pathname = protocol_matches_special_ ? "/" : "";
      if ((before_path || state_ == CsState::kPathname) && next == CsState::kHash &&
          !result_->search)
        result_->search = "";
    }
    state_ = next;
    token_index_ += skip;
    component_start_ = token_index_;
    token_increment_ = 0;
  }
  bool compute_protocol_matches_special() {
    PatternComponent protocol;
    if (!PatternCompiler::compile_component(component_string(), canonicalize_protocol,
                                            ComponentOptions{}, protocol))
      return false;
    protocol_matches_special_ = PatternCompiler::matches_special_scheme(protocol);
    return true;
  }

  std::string_view input_;
  std::vector<Token> tokens_;
  UrlPatternInit* result_ = nullptr;
  std::size_t component_start_ = 0;
  std::size_t token_index_ = 0;
  std::size_t token_increment_ = 1;
  int group_depth_ = 0;
  int ipv6_depth_ = 0;
  bool protocol_matches_special_ = false;
  CsState state_ = CsState::kInit;
};

// ---- URLPatternInit processing ---------------------------------------------------------

enum class InitType { kPattern, kUrl };

// Text from a base URL is literal, so it is escaped before it becomes part of a pattern.
std::string process_base(std::string_view s, InitType type) {
  return type == InitType::kPattern ? escape_pattern(s) : std::string(s);
}

// In a pattern, an escaped slash or one right after an opening brace, "\/" or "{/", also counts as
// a leading slash.
bool is_absolute_pathname(std::string_view s, InitType type) {
  if (s.empty()) return false;
  if (s[0] == '/') return true;
  if (type == InitType::kUrl || s.size() < 2) return false;
  return (s[0] == '\\' || s[0] == '{') && s[1] == '/';
}

// Returns false where the standard throws.
bool process_init(const UrlPatternInit& init, InitType type, UrlPatternInit& result) {
  std::optional<Expected<Url>> base;
  if (init.base_url) {
    base.emplace(Url::parse(*init.base_url));
    if (!*base) return false;
    const Url& b = **base;
    // A component comes from the base only if neither it nor the ones that rank before it were
    // given. With just a pathname given, protocol, hostname and port are inherited but search and
    // hash are not. User name and password are inherited for URL input but not for patterns.
    if (!init.protocol) result.protocol = process_base(b.scheme(), type);
    if (type != InitType::kPattern && !init.protocol && !init.hostname && !init.port &&
        !init.username)
      result.username = process_base(b.username(), type);
    if (type != InitType::kPattern && !init.protocol && !init.hostname && !init.port &&
        !init.username && !init.password)
      result.password = process_base(b.password(), type);
    if (!init.protocol && !init.hostname) result.hostname = process_base(b.hostname(), type);
    if (!init.protocol && !init.hostname && !init.port) result.port = process_base(b.port(), type);
    if (!init.protocol && !init.hostname && !init.port && !init.pathname)
      result.pathname = process_base(b.pathname(), type);
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search) {
      const std::string_view q = b.has_query() ? b.search() : std::string_view();
      result.search = process_base(q.empty() ? q : q.substr(1), type);
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search &&
        !init.hash) {
      const std::string_view h = b.hash();
      result.hash = process_base(h.empty() ? h : h.substr(1), type);
    }
  }
  std::string tmp;
  if (init.protocol) {
    std::string_view v = *init.protocol;
    if (!v.empty() && v.back() == ':') v.remove_suffix(1);
    if (type == InitType::kPattern) {
      result.protocol = std::string(v);
    } else {
      if (!canonicalize_protocol(v, tmp)) return false;
      result.protocol = tmp;
    }
  }
  if (init.username) {
    if (type == InitType::kPattern)
      result.username = *init.username;
    else
      canonicalize_userinfo(*init.username, tmp), result.username = tmp;
  }
  if (init.password) {
    if (type == InitType::kPattern)
      result.password = *init.password;
    else
      canonicalize_userinfo(*init.password, tmp), result.password = tmp;
  }
  if (init.hostname) {
    if (type == InitType::kPattern) {
      result.hostname = *init.hostname;
    } else {
      if (!canonicalize_hostname(*init.hostname, tmp, result.protocol)) return false;
      result.hostname = tmp;
    }
  }
  if (init.port) {
    if (type == InitType::kPattern) {
      result.port = *init.port;
    } else {
      if (!canonicalize_port(*init.port, tmp, result.protocol)) return false;
      result.port = tmp;
    }
  }
  if (init.pathname) {
    std::string path = *init.pathname;
    if (base && !(*base)->has_opaque_path() && !is_absolute_pathname(path, type)) {
      // Resolves a relative path against the base's directory: base "/a/b" with "c" gives "/a/c".
      // An opaque base path has no directories and is left out of this.
      const std::string base_path = process_base((*base)->pathname(), type);
      const std::size_t slash = base_path.rfind('/');
      if (slash != std::string::npos) path = base_path.substr(0, slash + 1) + path;
    }
    if (type == InitType::kPattern) {
      result.pathname = path;
    } else {
      const bool special = is_special_protocol(result.protocol);
      if (!(special ? canonicalize_pathname(path, tmp) : canonicalize_opaque_pathname(path, tmp)))
        return false;
      result.pathname = tmp;
    }
  }
  if (init.search) {
    std::string_view v = *init.search;
    if (!v.empty() && v[0] == '?') v.remove_prefix(1);
    if (type == InitType::kPattern) {
      result.search = std::string(v);
    } else {
      canonicalize_search(v, tmp, result.protocol);
      result.search = tmp;
    }
  }
  if (init.hash) {
    std::string_view v = *init.hash;
    if (!v.empty() && v[0] == '#') v.remove_prefix(1);
    if (type == InitType::kPattern) {
      result.hash = std::string(v);
    } else {
      canonicalize_hash(v, tmp);
      result.hash = tmp;
    }
  }
  return true;
}

// Looks past an opening brace or a backslash, so "{[" and "\[" also select the IPv6 encoder.
bool hostname_is_ipv6(std::string_view s) {
  if (s.size() < 2) return false;
  return s[0] == '[' || ((s[0] == '{' || s[0] == '\\') && s[1] == '[');
}

}  // namespace

Expected<UrlPattern> PatternCompiler::create(const UrlPatternInit& init,
                                             UrlPattern::Options options) {
  UrlPatternInit p;
  if (!process_init(init, InitType::kPattern, p)) return Failure{"invalid base URL"};
  // Components that neither the init nor the base supplied match anything.
  for (auto* f : {&p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname,
                  &p.search, &p.hash})
    if (!*f) *f = "*";
  // Applies to a protocol written as plain text. With "https" the port "443" becomes "", the form
  // in which a parsed URL reports its default port; otherwise the pattern could not match such a
  // URL.
  if (const Url::Scheme scheme = classify_scheme(*p.protocol); scheme != Url::Scheme::kOther) {
    std::string_view port = *p.port;
    while (!port.empty() && static_cast<unsigned char>(port.front()) <= 0x20) port.remove_prefix(1);
    while (!port.empty() && static_cast<unsigned char>(port.back()) <= 0x20) port.remove_suffix(1);
    if (port == std::to_string(default_port(scheme))) *p.port = "";
  }

  UrlPattern u;
  const ComponentOptions def{};
  // Case is ignored in pathname, search and hash alone; the remaining components are compiled with
  // ignore_case off.
  ComponentOptions def_ic{};
  def_ic.ignore_case = options.ignore_case;
  // The "." delimiter makes ":sub.example.com" match a single label in front of the domain.
  const ComponentOptions host_opts{".", "", false};
  ComponentOptions path_opts{"/", "/", options.ignore_case};

  // Port text in a pattern keeps every number; only the whole-component
  // default port above is dropped.
  const Encoder enc_port = [](std::string_view v, std::string& o) {
    return canonicalize_port(v, o, "");
  };
  const Encoder enc_search = [](std::string_view v, std::string& o) {
    return canonicalize_search(v, o);
  };

  if (!compile_component(*p.protocol, canonicalize_protocol, def, u.protocol_))
    return Failure{"invalid protocol pattern"};
  if (!compile_component(*p.username, canonicalize_userinfo, def, u.username_))
    return Failure{"invalid username pattern"};
  if (!compile_component(*p.password, canonicalize_userinfo, def, u.password_))
    return Failure{"invalid password pattern"};
  if (!compile_component(*p.hostname,
                         hostname_is_ipv6(*p.hostname) ? canonicalize_ipv6_hostname
                                                       : canonicalize_pattern_hostname,
                         host_opts, u.hostname_))
    return Failure{"invalid hostname pattern"};
  if (!compile_component(*p.port, enc_port, def, u.port_)) return Failure{"invalid port pattern"};
  // Requires the compiled protocol, so this can't move above it. A special scheme gets path rules
  // with "/" as delimiter and prefix; for the others the path is opaque text, and a bare ":name"
  // may run across slashes.
  const bool special = matches_special_scheme(u.protocol_);
  if (!compile_component(*p.pathname,
                         special ? canonicalize_pathname : canonicalize_opaque_pathname,
                         special ? path_opts : def_ic, u.pathname_))
    return Failure{"invalid pathname pattern"};
  if (!compile_component(*p.search, enc_search, def_ic, u.search_))
    return Failure{"invalid search pattern"};
  if (!compile_component(*p.hash, canonicalize_hash, def_ic, u.hash_))
    return Failure{"invalid hash pattern"};
  return u;
}

Expected<UrlPatternInit> parse_constructor_string(std::string_view input) {
  UrlPatternInit init;
  ConstructorStringParser parser(input);
  if (!parser.parse(init)) return Failure{"invalid pattern"};
  return init;
}

Expected<UrlPattern> UrlPattern::compile(std::string_view constructor_string,
                                         std::optional<std::string_view> base_url,
                                         Options options) {
  auto init = parse_constructor_string(constructor_string);
  if (!init) return init.error();
  // Without a protocol and a base the pattern is relative to nothing. The init overload makes no
  // such demand and lets a missing protocol match anything.
  if (!base_url && !init->protocol) return Failure{"relative pattern without a base URL"};
  if (base_url) init->base_url = std::string(*base_url);
  return PatternCompiler::create(*init, options);
}

Expected<UrlPattern> UrlPattern::compile(const UrlPatternInit& init, Options options) {
  return PatternCompiler::create(init, options);
}

bool UrlPattern::has_regexp_groups() const {
  for (const PatternComponent* c :
       {&protocol_, &username_, &password_, &hostname_, &port_, &pathname_, &search_, &hash_})
    if (c->has_regexp_groups()) return true;
  return false;
}

// ---- Matching ----------------------------------------------------------------------------

namespace {

std::string_view without_first(std::string_view s) { return s.empty() ? s : s.substr(1); }

// `input` parsed against `base` when one is given; a base that does not parse
// fails the whole.
Expected<Url> parse_against(std::string_view input, std::optional<std::string_view> base) {
  if (!base) return Url::parse(input);
  const auto b = Url::parse(*base);
  if (!b) return b.error();
  return Url::parse(input, &*b);
}

}  // namespace

// The eight texts a match works on, as views, so the Url or UrlPatternInit they come from must
// outlive the call.
struct UrlPattern::Parts {
  std::string_view protocol, username, password, hostname, port, pathname, search, hash;

  // Search and hash without their '?' and '#'.
  static Parts of(const Url& url) {
    return {url.scheme(),
            url.username(),
            url.password(),
            url.hostname(),
            url.port(),
            url.pathname(),
            without_first(url.search()),
            without_first(url.hash())};
  }
  // A processed input, whose members are all set.
  static Parts of(const UrlPatternInit& v) {
    return {*v.protocol, *v.username, *v.password, *v.hostname,
            *v.port,     *v.pathname, *v.search,   *v.hash};
  }
};

bool UrlPattern::test_parts(const Parts& p) const {
  return protocol_.matches(p.protocol) && username_.matches(p.username) &&
         password_.matches(p.password) && hostname_.matches(p.hostname) && port_.matches(p.port) &&
         pathname_.matches(p.pathname) && search_.matches(p.search) && hash_.matches(p.hash);
}

// A mismatch in one component discards what the earlier ones captured, so a result holds all eight
// or there is none.
std::optional<MatchResult> UrlPattern::exec_parts(const Parts& p) const {
  MatchResult r;
  const std::pair<const PatternComponent*, std::pair<std::string_view, ComponentMatch*>> list[] = {
      {&protocol_, {p.protocol, &r.protocol}},
      {&username_, {p.username, &r.username}},
      {&password_, {p.password, &r.password}},
      {&hostname_, {p.hostname, &r.hostname}},
      {&port_, {p.port, &r.port}},
      {&pathname_, {p.pathname, &r.pathname}},
      {&search_, {p.search, &r.search}},
      {&hash_, {p.hash, &r.hash}}};
  for (const auto& [component, target] : list) {
    auto m = component->match(target.first);
    if (!m) return std::nullopt;
    *target.second = std::move(*m);
  }
  return r;
}

bool UrlPattern::test(const Url& url) const { return test_parts(Parts::of(url)); }

std::optional<MatchResult> UrlPattern::exec(const Url& url) const {
  return exec_parts(Parts::of(url));
}

// Input that can't be parsed counts as no match and is not reported separately.
bool UrlPattern::test(std::string_view input, std::optional<std::string_view> base) const {
  const auto url = parse_against(input, base);
  return url && test(*url);
}

std::optional<MatchResult> UrlPattern::exec(std::string_view input,
                                            std::optional<std::string_view> base) const {
  const auto url = parse_against(input, base);
  if (!url) return std::nullopt;
  return exec(*url);
}

namespace {

bool processed_input(const UrlPatternInit& input, UrlPatternInit& out) {
  // Sets every member first, since process_init writes only what is given or inherited and
  // Parts::of dereferences all eight. A component missing from the input is thus matched as empty
  // text.
  for (auto* f : {&out.protocol, &out.username, &out.password, &out.hostname, &out.port,
                  &out.pathname, &out.search, &out.hash})
    *f = "";
  return process_init(input, InitType::kUrl, out);
}

}  // namespace

bool UrlPattern::test(const UrlPatternInit& input) const {
  UrlPatternInit v;
  return processed_input(input, v) && test_parts(Parts::of(v));
}

std::optional<MatchResult> UrlPattern::exec(const UrlPatternInit& input) const {
  UrlPatternInit v;
  if (!processed_input(input, v)) return std::nullopt;
  return exec_parts(Parts::of(v));
}

// ---- Remote patterns ----------------------------------------------------------------------

Expected<UrlPattern> compile_remote_pattern(std::string_view text) {
  auto init = parse_constructor_string(text);
  if (!init) return init.error();
  if (!init->protocol) return Failure{"remote pattern without a scheme"};
  if (init->hostname && !init->port) init->port = "";
  // Empty counts like absent here, because the constructor string parser fills skipped components
  // with "", which would otherwise demand a URL without a search or hash.
  if (!init->search || init->search->empty()) init->search = "*";
  if (!init->hash || init->hash->empty()) init->hash = "*";
  if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";
  if (!init->username) init->username = "*";
  if (!init->password) init->password = "*";
  return UrlPattern::compile(*init);
}

}  // namespace weburl
