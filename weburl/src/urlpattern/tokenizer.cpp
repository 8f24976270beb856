/*
 * Scans a pattern string once from left to right, decoding a code point at a time; names and
 * parenthesised regexps are gathered whole by inner scans. Bad syntax goes through one helper,
 * which either ends the scan or records the spot and carries on, as the policy says. Token values
 * are views into the input, so its buffer must outlive the tokens.
 */
#include "urlpattern/tokenizer.h"

#include <algorithm>
#include <iterator>

#include "chars.h"

namespace weburl::detail {

namespace {

struct Range {
  char32_t lo, hi;
};
#include "identifier_ranges.inc"

template <std::size_t N>
bool in_ranges(const Range (&table)[N], char32_t cp) {
  // Finds the first range starting past cp, leaving the one before it as the only candidate, so
  // the table must be sorted by lo without overlaps. With ranges 10-20 and 30-40, 25 lands on the
  // second and then fails 25 <= 20 on the first.
  const Range* it = std::upper_bound(std::begin(table), std::end(table), cp,
                                     [](char32_t c, const Range& r) { return c < r.lo; });
  return it != std::begin(table) && cp <= (it - 1)->hi;
}

}  // namespace

bool is_valid_name_code_point(char32_t cp, bool first) {
  if (cp < 0x80) {
    const auto c = static_cast<unsigned char>(cp);
    if (is_alpha(c) || c == '$' || c == '_') return true;
    return !first && is_digit(c);
  }
  if (first) return in_ranges(kIdStart, cp);
  return cp == 0x200C || cp == 0x200D || in_ranges(kIdContinue, cp);
}

bool tokenize(std::string_view input, Policy policy, std::vector<Token>& tokens) {
  tokens.clear();
  std::size_t index = 0;
  const std::size_t n = input.size();
  auto add = [&](TokenType type, std::size_t next, std::size_t value_pos, std::size_t value_len) {
    tokens.push_back({type, index, input.substr(value_pos, value_len)});
    index = next;
  };
  // False tells the caller to give up; true means the bad span was recorded and scanning resumes
  // at next.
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
      // The value leaves out the backslash, though the token's index still points at it.
      add(TokenType::kEscapedChar, next + elen, next, elen);
    } else if (c == '{') {
      add(TokenType::kOpen, next, index, len);
    } else if (c == '}') {
      add(TokenType::kClose, next, index, len);
    } else if (c == ':') {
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
          // Skips the escaped character too, so an escaped parenthesis leaves depth alone.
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
          // A nested group must open with "(?": "(a(?:b))" passes, "(a(b))" fails.
          if (pos + 1 >= n || input[pos + 1] != '?') {
            failed = true;
            break;
          }
        }
        ++pos;
      }
      // Testing depth first matters: with nothing after the "(", pos equals start and the
      // subtraction would wrap. For "(ab)", start is 1 and pos 4, giving length 2; "()" gives 0
      // and is refused.
      if (failed || depth != 0 || pos - start - 1 == 0) {
        if (!error(start, index)) return false;
        continue;
      }
      add(TokenType::kRegexp, pos, start, pos - start - 1);
    } else {
      add(TokenType::kChar, next, index, len);
    }
  }
  tokens.push_back({TokenType::kEnd, index, {}});
  return true;
}

}  // namespace weburl::detail
