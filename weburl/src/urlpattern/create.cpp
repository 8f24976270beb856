// Creating a pattern: the dictionary processed, each component defaulted to
// "*" and compiled; and the public compile entry points.
#include <weburl/urlpattern.h>

#include <string>

#include "urlpattern/canonicalize.h"
#include "urlpattern/component.h"
#include "urlpattern/init.h"

namespace weburl {

using namespace detail;

namespace {

// Looks at the first two characters only: "[::1]" and "{[::1]}" count as IPv6, and so does a
// bracket escaped by a backslash. A lone "[" is too short and gives false.
bool hostname_is_ipv6(std::string_view s) {
  if (s.size() < 2) return false;
  return s[0] == '[' || ((s[0] == '{' || s[0] == '\\') && s[1] == '[');
}

}  // namespace

// The components are compiled one by one, and the first that fails ends the call with its own
// message, so a pattern with two bad components reports the earlier one.
Expected<UrlPattern> PatternCompiler::create(const UrlPatternInit& init,
                                             UrlPattern::Options options) {
  UrlPatternInit p;
  if (!process_init(init, InitType::kPattern, p)) return Failure{"invalid base URL"};
  // Fills the unset fields only; an empty string given by the caller stays empty. After this loop
  // all eight optionals hold a value, which the dereferences below rely on.
  for (auto* f : {&p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname,
                  &p.search, &p.hash})
    if (!*f) *f = "*";
  // Protocol "https" with port "443" becomes an empty port, because a parsed URL reports its
  // default port as empty and would not match the number.
  if (const Url::Scheme scheme = classify_scheme(*p.protocol); scheme != Url::Scheme::kOther) {
    // The trimmed view serves the comparison alone: " 443 " still counts as the default, but a
    // port that differs is compiled with its spaces in place.
    std::string_view port = *p.port;
    while (!port.empty() && static_cast<unsigned char>(port.front()) <= 0x20) port.remove_prefix(1);
    while (!port.empty() && static_cast<unsigned char>(port.back()) <= 0x20) port.remove_suffix(1);
    if (port == std::to_string(default_port(scheme))) *p.port = "";
  }

  UrlPattern u;
  const ComponentOptions def{};
  ComponentOptions def_ic{};
  def_ic.ignore_case = options.ignore_case;
  // A named group in the hostname ends at a dot and takes no prefix. Case is not ignored here,
  // whatever the caller's options say.
  const ComponentOptions host_opts{".", "", false};
  // In a pathname the slash is both delimiter and prefix, so in "/:id" it belongs to the group and
  // becomes optional along with it in "/:id?".
  ComponentOptions path_opts{"/", "/", options.ignore_case};

  // Port text in a pattern keeps every number; only the whole-component
  // default port above is dropped.
  const Encoder enc_port = [](std::string_view v, std::string& o) {
    return canonicalize_port(v, o, "");
  };
  const Encoder enc_search = [](std::string_view v, std::string& o) {
    return canonicalize_search(v, o);
  };

  if (!compile_component(*p.protocol, canonicalize_protocol, def, u.protocol_))
    return Failure{"invalid protocol pattern"};
  if (!compile_component(*p.username, canonicalize_userinfo, def, u.username_))
    return Failure{"invalid username pattern"};
  if (!compile_component(*p.password, canonicalize_userinfo, def, u.password_))
    return Failure{"invalid password pattern"};
  if (!compile_component(*p.hostname,
                         hostname_is_ipv6(*p.hostname) ? canonicalize_ipv6_hostname
                                                       : canonicalize_pattern_hostname,
                         host_opts, u.hostname_))
    return Failure{"invalid hostname pattern"};
  if (!compile_component(*p.port, enc_port, def, u.port_)) return Failure{"invalid port pattern"};
  // Needs the compiled protocol, so the protocol has to come before the pathname. The result picks
  // encoder and options together: without a special scheme the path is opaque and "/" neither ends
  // a group nor acts as its prefix.
  const bool special = matches_special_scheme(u.protocol_);
  if (!compile_component(*p.pathname,
                         special ? canonicalize_pathname : canonicalize_opaque_pathname,
                         special ? path_opts : def_ic, u.pathname_))
    return Failure{"invalid pathname pattern"};
  if (!compile_component(*p.search, enc_search, def_ic, u.search_))
    return Failure{"invalid search pattern"};
  if (!compile_component(*p.hash, canonicalize_hash, def_ic, u.hash_))
    return Failure{"invalid hash pattern"};
  return u;
}

Expected<UrlPattern> UrlPattern::compile(std::string_view constructor_string,
                                         std::optional<std::string_view> base_url,
                                         Options options) {
  auto init = parse_constructor_string(constructor_string);
  if (!init) return init.error();
  // Checked on this path only. A dictionary passed to the other overload may lack a protocol,
  // which create then turns into "*".
  if (!base_url && !init->protocol) return Failure{"relative pattern without a base URL"};
  if (base_url) init->base_url = std::string(*base_url);
  return PatternCompiler::create(*init, options);
}

Expected<UrlPattern> UrlPattern::compile(const UrlPatternInit& init, Options options) {
  return PatternCompiler::create(init, options);
}

bool UrlPattern::has_regexp_groups() const {
  for (const PatternComponent* c :
       {&protocol_, &username_, &password_, &hostname_, &port_, &pathname_, &search_, &hash_})
    if (c->has_regexp_groups()) return true;
  return false;
}

}  // namespace weburl
