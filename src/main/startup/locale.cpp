/*
 * Turns the user's locale variables into the main window's title and a two-letter language code
 * for its script. Both searches go through LC_ALL, LC_MESSAGES and LANG in that order but stop at
 * different points: the title takes the first value that is not blank, the code the first value
 * whose language part is two bytes long. Nothing is cached.
 */
#include "src/main/startup/locale.h"

#include <glib.h>

#include <cstdlib>
#include <optional>

#include "shared_signin/text.h"
#include "shared_signin/url.h"

namespace korvo {

namespace {

// Unset and non-UTF-8 values count as unset.
std::optional<std::string_view> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !signin::text::is_utf8(value)) return std::nullopt;
  return std::string_view(value);
}

using signin::text::trim;

constexpr const char* LOCALE_VARIABLES[] = {"LC_ALL", "LC_MESSAGES", "LANG"};

}  // namespace

std::string window_title_for_locale() {
  std::optional<std::string_view> locale;
  for (const char* name : LOCALE_VARIABLES) {
    if (auto value = env_text(name); value && !trim(*value).empty()) {
      locale = trim(*value);
      break;
    }
  }
  if (!locale) return std::string(DEFAULT_TITLE);
  // These locales return before LANGUAGE is read; "C.UTF-8" is caught by the prefix test.
  if (*locale == "C" || *locale == "POSIX" || locale->starts_with("C.")) {
    return std::string(DEFAULT_TITLE);
  }
  std::string_view tested = *locale;
  // LANGUAGE is a colon-separated list, of which the first piece that is not blank counts:
  // ":fa:en" gives "fa".
  if (auto language = env_text("LANGUAGE")) {
    std::string_view rest = trim(*language);
    while (!rest.empty()) {
      size_t colon = rest.find(':');
      std::string_view piece = trim(rest.substr(0, colon));
      if (!piece.empty()) {
        tested = piece;
        break;
      }
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  return std::string(signin::is_persian_locale(tested) ? PERSIAN_TITLE : DEFAULT_TITLE);
}

std::string boot_language() {
  for (const char* name : LOCALE_VARIABLES) {
    auto value = env_text(name);
    if (!value) continue;
    // "pt_BR.UTF-8" is cut to "pt"; "ckb_IQ" gives three bytes, so the next variable is tried.
    std::string_view part = value->substr(0, value->find_first_of("_.-@"));
    g_autofree gchar* lower = g_utf8_strdown(part.data(), static_cast<gssize>(part.size()));
    std::string code(lower);
    if (code.size() == 2) return code;
  }
  return {};
}

}  // namespace korvo
