// Addresses of the single sign-on hand-off, and the locale test.
#pragma once

#include <string>
#include <string_view>

namespace korvo::signin {

// PLATFORM_ORIGIN + "/api/sso/session?ticket=" + encoded ticket + "&next=" + encoded next.
std::string build_session_url(std::string_view ticket, std::string_view next);

// Every byte but A-Z a-z 0-9 - . _ ~ as "%" and two upper-case hex digits.
std::string percent_encode(std::string_view text);

// The path, query and fragment of an address, always starting with one "/".
std::string to_same_origin_path(std::string_view address);

// True when the locale's language part is fa, fas, per, pes or prs.
bool is_persian_locale(std::string_view locale);

}  // namespace korvo::signin
