#include "shared_signin/url.h"

#include <array>

#include "product_config.h"
#include "shared_signin/text.h"

namespace korvo::signin {
namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string build_session_url(std::string_view ticket, std::string_view next) {
  std::string url(korvo::product::PLATFORM_ORIGIN);
  url += "/api/sso/session?ticket=";
  url += percent_encode(ticket);
  url += "&next=";
  url += percent_encode(next);
  return url;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (is_unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string to_same_origin_path(std::string_view address) {
  std::string_view rest = text::trim(address);
  if (const auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
    rest.remove_prefix(scheme_end + 3);
  }
  std::string path;
  const auto start = rest.find_first_of("/?#");
  if (start == std::string_view::npos) {
    path = "/";
  } else if (rest[start] == '/') {
    path = rest.substr(start);
  } else {
    path = "/";
    path += rest.substr(start);
  }
  std::size_t drop = 0;
  while (path.size() - drop >= 2 && path[drop] == '/' && path[drop + 1] == '/') ++drop;
  return path.substr(drop);
}

bool is_persian_locale(std::string_view locale) {
  std::string_view s = text::trim(locale);
  if (s.empty()) return false;
  s = s.substr(0, s.find_first_of("-.@_"));
  std::string lang(s);
  for (char& c : lang) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr std::array<std::string_view, 5> kCodes = {"fa", "fas", "per", "pes", "prs"};
  for (std::string_view code : kCodes) {
    if (lang == code) return true;
  }
  return false;
}

}  // namespace korvo::signin
