/*
 * Merges a dictionary with its base URL in two passes over one result. The first pass inherits
 * components from the base, and the second writes the dictionary's own values. The second pass
 * settles the protocol first, because the hostname, port, pathname and search steps read it from
 * the result when they canonicalize. For a pattern, the dictionary's text is kept as pattern
 * syntax and base text is escaped; for a URL input, the values go through the encoders, and a bad
 * protocol, hostname, port or pathname fails the call.
 */
#include "urlpattern/init.h"

#include "urlpattern/canonicalize.h"
#include "urlpattern/pattern_parser.h"

namespace weburl::detail {

namespace {

// Base text is literal, so in a pattern its special characters are escaped: a base path "/a+b"
// becomes "/a\+b" and the plus is not read as a modifier.
std::string process_base(std::string_view s, InitType type) {
  return type == InitType::kPattern ? escape_pattern(s) : std::string(s);
}

// A pattern may also hide its leading slash behind a backslash or an opening brace, so "{/a}" is
// absolute for kPattern but relative for kUrl.
bool is_absolute_pathname(std::string_view s, InitType type) {
  if (s.empty()) return false;
  if (s[0] == '/') return true;
  if (type == InitType::kUrl || s.size() < 2) return false;
  return (s[0] == '\\' || s[0] == '{') && s[1] == '/';
}

}  // namespace

// Fields that neither the base nor the dictionary supplies are left as they came in. Callers rely
// on this: pattern creation passes unset fields and later makes them "*", while matching passes
// empty strings. On false the result may be half filled.
bool process_init(const UrlPatternInit& init, InitType type, UrlPatternInit& result) {
  std::optional<Expected<Url>> base;
  if (init.base_url) {
    base.emplace(Url::parse(*init.base_url));
    if (!*base) return false;
    const Url& b = **base;
    if (!init.protocol) result.protocol = process_base(b.scheme(), type);
    // Credentials are inherited for a URL input only. In a pattern they stay unset, so a base with
    // a user name does not narrow what the pattern matches.
    if (type != InitType::kPattern && !init.protocol && !init.hostname && !init.port &&
        !init.username)
      result.username = process_base(b.username(), type);
    if (type != InitType::kPattern && !init.protocol && !init.hostname && !init.port &&
        !init.username && !init.password)
      result.password = process_base(b.password(), type);
    if (!init.protocol && !init.hostname) result.hostname = process_base(b.hostname(), type);
    if (!init.protocol && !init.hostname && !init.port) result.port = process_base(b.port(), type);
    if (!init.protocol && !init.hostname && !init.port && !init.pathname)
      result.pathname = process_base(b.pathname(), type);
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search) {
      // The accessor's text begins with '?', which substr(1) drops; the empty case is kept apart
      // because substr(1) on an empty view throws.
      const std::string_view q = b.has_query() ? b.search() : std::string_view();
      result.search = process_base(q.empty() ? q : q.substr(1), type);
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search &&
        !init.hash) {
      const std::string_view h = b.hash();
      result.hash = process_base(h.empty() ? h : h.substr(1), type);
    }
  }
  std::string tmp;
  if (init.protocol) {
    std::string_view v = *init.protocol;
    // Drops one trailing colon, so "https:" and "https" mean the same.
    if (!v.empty() && v.back() == ':') v.remove_suffix(1);
    if (type == InitType::kPattern) {
      result.protocol = std::string(v);
    } else {
      if (!canonicalize_protocol(v, tmp)) return false;
      result.protocol = tmp;
    }
  }
  if (init.username) {
    if (type == InitType::kPattern)
      result.username = *init.username;
    else
      canonicalize_userinfo(*init.username, tmp), result.username = tmp;
  }
  if (init.password) {
    if (type == InitType::kPattern)
      result.password = *init.password;
    else
      canonicalize_userinfo(*init.password, tmp), result.password = tmp;
  }
  if (init.hostname) {
    if (type == InitType::kPattern) {
      result.hostname = *init.hostname;
    } else {
      // The protocol in the result is the dictionary's own or, failing that, the inherited one.
      if (!canonicalize_hostname(*init.hostname, tmp, result.protocol)) return false;
      result.hostname = tmp;
    }
  }
  if (init.port) {
    if (type == InitType::kPattern) {
      result.port = *init.port;
    } else {
      if (!canonicalize_port(*init.port, tmp, result.protocol)) return false;
      result.port = tmp;
    }
  }
  if (init.pathname) {
    std::string path = *init.pathname;
    // A relative path replaces what follows the last slash of the base path: base "/a/b" with "c"
    // gives "/a/c", and an empty path gives "/a/". An opaque base path has no directories to join
    // to, so the text is then left alone.
    if (base && !(*base)->has_opaque_path() && !is_absolute_pathname(path, type)) {
      const std::string base_path = process_base((*base)->pathname(), type);
      const std::size_t slash = base_path.rfind('/');
      if (slash != std::string::npos) path = base_path.substr(0, slash + 1) + path;
    }
    if (type == InitType::kPattern) {
      result.pathname = path;
    } else {
      const bool special = is_special_protocol(result.protocol);
      if (!(special ? canonicalize_pathname(path, tmp) : canonicalize_opaque_pathname(path, tmp)))
        return false;
      result.pathname = tmp;
    }
  }
  if (init.search) {
    std::string_view v = *init.search;
    if (!v.empty() && v[0] == '?') v.remove_prefix(1);
    if (type == InitType::kPattern) {
      result.search = std::string(v);
    } else {
      canonicalize_search(v, tmp, result.protocol);
      result.search = tmp;
    }
  }
  if (init.hash) {
    std::string_view v = *init.hash;
    if (!v.empty() && v[0] == '#') v.remove_prefix(1);
    if (type == InitType::kPattern) {
      result.hash = std::string(v);
    } else {
      canonicalize_hash(v, tmp);
      result.hash = tmp;
    }
  }
  return true;
}

}  // namespace weburl::detail
