// Canonicalization of the text of pattern components: each component read
// as the URL parser reads it, in the form the pattern parser encodes with.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace weburl::detail {

// Writes the canonical text of `value` to `out`; false when it is invalid.
using Encoder = bool (*)(std::string_view, std::string&);

// A missing or empty protocol counts as special.
bool is_special_protocol(std::optional<std::string_view> protocol);

bool canonicalize_protocol(std::string_view value, std::string& out);
bool canonicalize_userinfo(std::string_view value, std::string& out);
// The hostname setter's reading of `value` on a URL of the given scheme
// ("https" when none is known).
bool canonicalize_hostname(std::string_view value, std::string& out,
                           std::optional<std::string_view> protocol = {});
// The hostname of a pattern: unlike the setter, text after a delimiter is not
// dropped but refused, so "example.com/x" cannot pass for "example.com".
bool canonicalize_pattern_hostname(std::string_view value, std::string& out);
bool canonicalize_ipv6_hostname(std::string_view value, std::string& out);
bool canonicalize_port(std::string_view value, std::string& out,
                       std::optional<std::string_view> protocol = {});
bool canonicalize_pathname(std::string_view value, std::string& out);
bool canonicalize_opaque_pathname(std::string_view value, std::string& out);
bool canonicalize_search(std::string_view value, std::string& out,
                         std::optional<std::string_view> protocol = {});
bool canonicalize_hash(std::string_view value, std::string& out);

}  // namespace weburl::detail
