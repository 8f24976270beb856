// Window title and boot language, from the user's locale settings.
#pragma once

#include <string>
#include <string_view>

namespace korvo {

inline constexpr std::string_view PERSIAN_TITLE =
    "\u0633\u0627\u062e\u062a\u200c\u0648\u0633\u0627\u0632";
inline constexpr std::string_view DEFAULT_TITLE = "Construction";

// "ساخت‌وساز" for a Persian locale (LANGUAGE decides over LC_ALL, LC_MESSAGES
// and LANG, except under the C and POSIX locales), else "Construction".
std::string window_title_for_locale();

// The first two-byte language code of LC_ALL, LC_MESSAGES or LANG, lower-cased;
// empty when none has one.
std::string boot_language();

}  // namespace korvo
