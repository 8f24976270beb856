/*
 * Builds the script text that runs before a window's page: assignments to the globals come first,
 * then PAGE_SCRIPT, which reads them. Values pass through js_quote, so quotes, line breaks or
 * broken UTF-8 in them cannot end the string literal early.
 */
#include "src/main/startup/init_script.h"

#include <glib.h>
#include <weburl/url.h>

#include <cstdio>

#include "product_config.h"
#include "src/main/page_script/page_script.h"

namespace korvo {

namespace {

bool printable(gunichar c) {
  // Line and paragraph separators also end a line in older JavaScript engines.
  return g_unichar_isprint(c) != FALSE && c != 0x2028 && c != 0x2029;
}

}  // namespace

std::string js_quote(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  const char* p = value.data();
  const char* end = p + value.size();
  while (p < end) {
    if (*p == '\0') {
      // "\0" before a digit would read as an octal escape.
      bool digit_next = p + 1 < end && p[1] >= '0' && p[1] <= '9';
      out += digit_next ? "\\u{0}" : "\\0";
      ++p;
      continue;
    }
    gunichar c = g_utf8_get_char_validated(p, end - p);
    // The two values mark an invalid and an incomplete sequence. Only one byte is skipped, so
    // valid text after it survives; a three-byte character cut after two bytes gives two U+FFFD.
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      // Not UTF-8: write the byte as U+FFFD rather than break the literal.
      out += "\uFFFD";
      ++p;
      continue;
    }
    const char* next = g_utf8_next_char(p);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (printable(c)) {
          out.append(p, next);
        } else {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        }
    }
    p = next;
  }
  out += '"';
  return out;
}

std::string main_init_script(std::string_view start_address, std::string_view boot_language) {
  std::string script = "window.__KV_PANEL_URL=";
  script += js_quote(start_address);
  script += ";\nwindow.__KV_BOOT_LANG=";
  script += js_quote(boot_language);
  script += ";\n";
  script += PAGE_SCRIPT;
  return script;
}

std::string further_window_init_script() {
  auto panel = weburl::Url::parse(product::PANEL_URL);
  std::string script = "window.__KV_PANEL_URL=";
  // If the configured URL does not parse, its text is used unchanged.
  script += js_quote(panel ? panel->href() : product::PANEL_URL);
  script += ";\n";
  script += PAGE_SCRIPT;
  return script;
}

}  // namespace korvo
