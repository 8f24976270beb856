#pragma once

#include <string>
#include <string_view>

namespace weburl::detail {

// Host parser: appends the serialized host for `input` to `out`. `opaque` is
// true for non-special schemes. On failure `reason` is set and `out` may hold
// a partial write that the caller discards.
bool parse_host(std::string_view input, bool opaque, std::string& out, const char*& reason);

// Domain to ASCII (UTS #46, non-transitional, CheckHyphens and
// VerifyDnsLength off) of a UTF-8 domain; appends the result to `out`.
bool domain_to_ascii(std::string_view domain, std::string& out);

}  // namespace weburl::detail
