// Matching: a URL, an address text or a dictionary tested or executed
// against every component of a pattern.
#include <weburl/urlpattern.h>

#include <utility>

#include "urlpattern/init.h"

namespace weburl {

using namespace detail;

namespace {

// The guard is needed because substr(1) on an empty view throws std::out_of_range.
std::string_view without_first(std::string_view s) { return s.empty() ? s : s.substr(1); }

// `input` parsed against `base` when one is given; a base that does not parse
// fails the whole.
Expected<Url> parse_against(std::string_view input, std::optional<std::string_view> base) {
  if (!base) return Url::parse(input);
  const auto b = Url::parse(*base);
  if (!b) return b.error();
  return Url::parse(input, &*b);
}

}  // namespace

// Holds views and owns no text, so the Url or dictionary behind it must outlive it. The callers
// below build it as an argument and keep the source alive through the call.
struct UrlPattern::Parts {
  std::string_view protocol, username, password, hostname, port, pathname, search, hash;

  // Search and hash without their '?' and '#'.
  static Parts of(const Url& url) {
    return {url.scheme(),
            url.username(),
            url.password(),
            url.hostname(),
            url.port(),
            url.pathname(),
            without_first(url.search()),
            without_first(url.hash())};
  }
  // A processed input, whose members are all set.
  static Parts of(const UrlPatternInit& v) {
    // Dereferences without a check, so an unset member would be undefined behaviour;
    // processed_input sets all eight before process_init runs.
    return {*v.protocol, *v.username, *v.password, *v.hostname,
            *v.port,     *v.pathname, *v.search,   *v.hash};
  }
};

// Stops at the first component that does not match, and builds no match results.
bool UrlPattern::test_parts(const Parts& p) const {
  return protocol_.matches(p.protocol) && username_.matches(p.username) &&
         password_.matches(p.password) && hostname_.matches(p.hostname) && port_.matches(p.port) &&
         pathname_.matches(p.pathname) && search_.matches(p.search) && hash_.matches(p.hash);
}

std::optional<MatchResult> UrlPattern::exec_parts(const Parts& p) const {
  MatchResult r;
  // Ties each component to its input text and to its slot in r. The slots are pointers into r, so
  // r has to stay in place until the loop is done.
  const std::pair<const PatternComponent*, std::pair<std::string_view, ComponentMatch*>> list[] = {
      {&protocol_, {p.protocol, &r.protocol}},
      {&username_, {p.username, &r.username}},
      {&password_, {p.password, &r.password}},
      {&hostname_, {p.hostname, &r.hostname}},
      {&port_, {p.port, &r.port}},
      {&pathname_, {p.pathname, &r.pathname}},
      {&search_, {p.search, &r.search}},
      {&hash_, {p.hash, &r.hash}}};
  for (const auto& [component, target] : list) {
    auto m = component->match(target.first);
    // One mismatch drops the whole result, including slots already filled.
    if (!m) return std::nullopt;
    *target.second = std::move(*m);
  }
  return r;
}

bool UrlPattern::test(const Url& url) const { return test_parts(Parts::of(url)); }

std::optional<MatchResult> UrlPattern::exec(const Url& url) const {
  return exec_parts(Parts::of(url));
}

// Text that does not parse as a URL, or a base that does not, counts as no match; the parse error
// is not passed on.
bool UrlPattern::test(std::string_view input, std::optional<std::string_view> base) const {
  const auto url = parse_against(input, base);
  return url && test(*url);
}

std::optional<MatchResult> UrlPattern::exec(std::string_view input,
                                            std::optional<std::string_view> base) const {
  const auto url = parse_against(input, base);
  if (!url) return std::nullopt;
  return exec(*url);
}

namespace {

// Presets empty strings, not "*", since this is text to be matched and not a pattern. An input
// that gives just a pathname is therefore tested with an empty hostname and port. The preset must
// come before process_init, as it would otherwise wipe the values written there.
bool processed_input(const UrlPatternInit& input, UrlPatternInit& out) {
  for (auto* f : {&out.protocol, &out.username, &out.password, &out.hostname, &out.port,
                  &out.pathname, &out.search, &out.hash})
    *f = "";
  return process_init(input, InitType::kUrl, out);
}

}  // namespace

bool UrlPattern::test(const UrlPatternInit& input) const {
  UrlPatternInit v;
  // A dictionary that cannot be processed is reported as no match, and Parts is then not built.
  return processed_input(input, v) && test_parts(Parts::of(v));
}

std::optional<MatchResult> UrlPattern::exec(const UrlPatternInit& input) const {
  UrlPatternInit v;
  if (!processed_input(input, v)) return std::nullopt;
  return exec_parts(Parts::of(v));
}

}  // namespace weburl
