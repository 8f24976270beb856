// The tokenizer of pattern strings.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace weburl::detail {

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

struct Token {
  TokenType type;
  std::size_t index;  // byte offset in the input
  std::string_view value;
};

enum class Policy { kStrict, kLenient };

// Splits `input` into tokens, the last of kind kEnd. An invalid character
// fails under kStrict and becomes a kInvalidChar token under kLenient.
bool tokenize(std::string_view input, Policy policy, std::vector<Token>& tokens);

// Whether `cp` may stand in a group name; `first` for its first code point.
bool is_valid_name_code_point(char32_t cp, bool first);

}  // namespace weburl::detail
