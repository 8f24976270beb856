// Parsing a pattern string into a part list, and the regular expression and
// the pattern string that a part list gives.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "urlpattern/canonicalize.h"

namespace weburl::detail {

enum class PartType { kFixed, kRegexp, kSegmentWildcard, kFullWildcard };
enum class Modifier { kNone, kOptional, kZeroOrMore, kOneOrMore };

struct Part {
  PartType type;
  std::string value;
  Modifier modifier;
  std::string name, prefix, suffix;
};

struct ComponentOptions {
  std::string_view delimiter;  // "", "." or "/"
  std::string_view prefix;     // "" or "/"
  bool ignore_case = false;
};

// Parses `input` into `parts`, with fixed text encoded by `encode`; false
// when the pattern is invalid.
bool parse_pattern_string(std::string_view input, const ComponentOptions& options, Encoder encode,
                          std::vector<Part>& parts);

// The regular expression of `parts`; the names of its groups, in order, are
// appended to `names`.
std::string generate_regexp(const std::vector<Part>& parts, const ComponentOptions& o,
                            std::vector<std::string>& names);

std::string generate_pattern_string(const std::vector<Part>& parts, const ComponentOptions& o);

// `s` with every character that means something in a pattern escaped.
std::string escape_pattern(std::string_view s);

}  // namespace weburl::detail
