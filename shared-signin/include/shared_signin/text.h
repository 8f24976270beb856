// Small text helpers: UTF-8 validity, trimming Unicode white space, integers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvo::signin::text {

// True when s is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_utf8(std::string_view s);

// s without Unicode white space (the White_Space property) at either end.
// Bytes that are not well-formed UTF-8 are never trimmed.
std::string_view trim(std::string_view s);

// A signed 64-bit decimal: an optional single "+" or "-", then one or more
// ASCII digits, nothing else, no overflow.
std::optional<std::int64_t> parse_i64(std::string_view s);

}  // namespace korvo::signin::text
