/*
 * Turns pattern text into parts, and parts into a regular expression or back into pattern text.
 * The parser walks the tokens once, gathers plain characters in a pending buffer and flushes them
 * as one encoded fixed part before it adds a group, so parts stand in the order of the text.
 * Wildcard parts carry an empty value, which both generators fill in again from the options, so
 * they need the same delimiter and prefix as the parse.
 */
#include "urlpattern/pattern_parser.h"

#include "chars.h"
#include "urlpattern/tokenizer.h"

namespace weburl::detail {

namespace {

constexpr std::string_view kFullWildcard = ".*";

std::string escape_regexp(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// With delimiter "/" this gives "[^\/]+?": at least one character, as few as possible, and no
// slash. An empty delimiter gives "[^]+?", which in ECMAScript syntax takes any character.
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

// Good for one parse: the position, the pending text and the group counter are not reset. The
// options are held by reference and must outlive the parser.
class PatternParser {
 public:
  PatternParser(const ComponentOptions& options, Encoder encoder)
      : options_(options), encode_(encoder), segment_wildcard_(segment_wildcard(options)) {}

  bool parse(std::string_view input, std::vector<Part>& parts) {
    if (!tokenize(input, Policy::kStrict, tokens_)) return false;
    parts_ = &parts;
    while (index_ < tokens_.size()) {
      // The order of these three attempts matters: a character directly before a name, regexp or
      // wildcard may be that group's prefix, so it is taken first and its role is decided
      // afterwards.
      const Token* char_token = try_consume(TokenType::kChar);
      const Token* name_token = try_consume(TokenType::kName);
      const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
      if (name_token || regexp_or_wildcard) {
        std::string prefix = char_token ? std::string(char_token->value) : std::string();
        // With prefix "/", "/:id" gives the group the prefix "/", while in "a:id" the "a" is not
        // the option's prefix and goes to the fixed text instead.
        if (!prefix.empty() && prefix != options_.prefix) {
          pending_ += prefix;
          prefix.clear();
        }
        if (!flush_pending()) return false;
        const Token* modifier = try_consume_modifier();
        if (!add_part(prefix, name_token, regexp_or_wildcard, "", modifier)) return false;
        continue;
      }
      // No group followed, so the character taken above is plain text. An escaped character cannot
      // become a prefix: "\/:id" gives a fixed "/" and a group without one.
      const Token* fixed = char_token ? char_token : try_consume(TokenType::kEscapedChar);
      if (fixed) {
        pending_ += fixed->value;
        continue;
      }
      // Inside braces the text before the group is its prefix and the text after it the suffix,
      // whatever the options say. Braces do not nest, since a second "{" stands where the closing
      // one is required.
      if (try_consume(TokenType::kOpen)) {
        const std::string prefix = consume_text();
        const Token* name = try_consume(TokenType::kName);
        const Token* rw = try_consume_regexp_or_wildcard(name);
        const std::string suffix = consume_text();
        if (!try_consume(TokenType::kClose)) return false;
        const Token* modifier = try_consume_modifier();
        if (!add_part(prefix, name, rw, suffix, modifier)) return false;
        continue;
      }
      // Just the end token is valid here. A stray "}" or a modifier after plain text, as in "a?",
      // fails the parse. The flush keeps trailing text from being lost.
      if (!flush_pending()) return false;
      if (!try_consume(TokenType::kEnd)) return false;
    }
    return true;
  }

 private:
  // Moves on only when the type fits, so a failed attempt costs nothing. The pointers returned
  // stay valid because the token list does not change after tokenizing.
  const Token* try_consume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }
  const Token* try_consume_modifier() {
    const Token* t = try_consume(TokenType::kOtherModifier);
    return t ? t : try_consume(TokenType::kAsterisk);
  }
  const Token* try_consume_regexp_or_wildcard(const Token* name) {
    const Token* t = try_consume(TokenType::kRegexp);
    // An asterisk is a wildcard only if no name or regexp came first. In ":a*" it is left to be
    // read as the modifier, and in "**" the first is the wildcard and the second its modifier.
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

  // Encodes the gathered text as one run, so the encoder sees "abc" whole and not letter by
  // letter. Text the encoder refuses makes the pattern invalid.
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
    // Braces with neither group nor modifier have no effect, so their text joins its surroundings:
    // "x{y}z" ends as one fixed part "xyz".
    if (!name_token && !rw && modifier == Modifier::kNone) {
      pending_ += prefix;
      return true;
    }
    if (!flush_pending()) return false;
    if (!name_token && !rw) {
      // "{}?" adds nothing. The suffix can be ignored in this branch, because without a group all
      // the text in the braces was already read as the prefix.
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
    PartType type = PartType::kRegexp;
    // A regexp spelled like a wildcard becomes that wildcard, so "(.*)" and "*" give the same
    // part. The value is cleared, as the type now says it all.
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
    // A name used twice makes the pattern invalid. Fixed parts are skipped because their names are
    // empty.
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

char32_t first_code_point(std::string_view s) {
  std::size_t len;
  return s.empty() ? 0 : decode_at(s, 0, len);
}

// Steps back over UTF-8 continuation bytes, those of the form 10xxxxxx, to the lead byte of the
// last character. Empty text gives 0.
char32_t last_code_point(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80) --i;
  std::size_t len;
  return decode_at(s, i, len);
}

}  // namespace

// The slash is not escaped, so process_init can still look for the last "/" in an escaped base
// path.
std::string escape_pattern(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// Parts are appended as they are parsed, so on false the list may hold the parts that came before
// the error.
bool parse_pattern_string(std::string_view input, const ComponentOptions& options, Encoder encode,
                          std::vector<Part>& parts) {
  PatternParser parser(options, encode);
  return parser.parse(input, parts);
}

// The text built here opens one capturing group for each part that is not fixed and uses "(?:"
// elsewhere, so the captures line up with the order of names. The anchors make the expression
// cover the whole component.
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
      // A single or optional group has its modifier outside the capture. For a repeated one it
      // goes inside, as in "((?:.*)+)", since a repeated capture would keep just its last round.
      if (single)
        r += "(" + value + ")";
      else
        r += "((?:" + value + ")" + std::string(mod) + ")";
      if (single) r += mod;
      continue;
    }
    const std::string pre = escape_regexp(p.prefix), suf = escape_regexp(p.suffix);
    // Prefix and suffix share the outer group with the value, so they come and go together:
    // "/:id?" gives "(?:\/([^\/]+?))?" and matches with or without the slash and id.
    if (single) {
      r.append("(?:").append(pre).append("(").append(value).append(")").append(suf).append(")");
      r += mod;
      continue;
    }
    // Between repeats the suffix and prefix must both recur. For "/:a+" with V as the segment
    // wildcard this gives "(?:\/((?:V)(?:\/(?:V))*))", so "/x/y" captures "x/y".
    r.append("(?:").append(pre).append("((?:").append(value).append(")(?:").append(suf);
    r.append(pre).append("(?:").append(value).append("))*)").append(suf).append(")");
    // One or more is already met by the mandatory first value; zero or more makes the whole group
    // optional.
    if (p.modifier == Modifier::kZeroOrMore) r += "?";
  }
  r += "$";
  return r;
}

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
    // A name starting with a digit is taken to be a number given by the parser, so it is not
    // written out.
    const bool custom_name = !is_digit(static_cast<unsigned char>(p.name[0]));
    // Braces are needed wherever the bare text would parse into other parts. A suffix, or a prefix
    // other than the option's own, can be expressed in no other way.
    bool grouping = !p.suffix.empty() || (!p.prefix.empty() && p.prefix != o.prefix);
    // Without braces, group "a" before the text "b" would read as the one name ":ab", so "{:a}b"
    // is written. A numbered group after it, such as "(x)", would likewise be read as the regexp
    // of "a".
    if (!grouping && custom_name && p.type == PartType::kSegmentWildcard &&
        p.modifier == Modifier::kNone && next && next->prefix.empty() && next->suffix.empty()) {
      if (next->type == PartType::kFixed)
        grouping = is_valid_name_code_point(first_code_point(next->value), false);
      else
        grouping = is_digit(static_cast<unsigned char>(next->name[0]));
    }
    // A group without a prefix after text ending in "/" must not take that slash on the next
    // parse, so "/{:id}" keeps its braces.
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
      // A bare "*" right after a group without a modifier would read as that group's modifier, so
      // two wildcards in a row are written "*(.*)". After a name it would be a modifier too, which
      // is why a named wildcard is also spelled out.
      if (!custom_name && (!prev || prev->type == PartType::kFixed ||
                           prev->modifier != Modifier::kNone || grouping || !p.prefix.empty()))
        r += "*";
      else
        r += "(" + std::string(kFullWildcard) + ")";
    }
    // A suffix that could continue the name is cut off from it by a backslash: name "a" with
    // suffix "b" gives "{:a\b}".
    if (p.type == PartType::kSegmentWildcard && custom_name && !p.suffix.empty() &&
        is_valid_name_code_point(first_code_point(p.suffix), false))
      r += "\\";
    r += escape_pattern(p.suffix);
    if (grouping) r += "}";
    r += modifier_text(p.modifier);
  }
  return r;
}

}  // namespace weburl::detail
