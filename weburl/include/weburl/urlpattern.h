#pragma once

#include <weburl/expected.h>
#include <weburl/url.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace weburl {

// The dictionary form of a pattern or of an input (URLPatternInit); a
// missing member is std::nullopt.
struct UrlPatternInit {
  std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash;
  std::optional<std::string> base_url;
};

struct ComponentMatch {
  std::string input;
  // Group names in pattern order; a group that did not take part is nullopt.
  std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

struct MatchResult {
  ComponentMatch protocol, username, password, hostname, port, pathname, search, hash;
};

struct UrlPatternOptions {
  bool ignore_case = false;
};

namespace detail {
struct CompiledRegex;
}

// One compiled component of a pattern.
class PatternComponent {
 public:
  std::string_view pattern() const { return pattern_; }
  bool has_regexp_groups() const { return has_regexp_groups_; }
  bool matches(std::string_view input) const;
  std::optional<ComponentMatch> match(std::string_view input) const;

 private:
  friend class PatternCompiler;
  enum class Kind { kAnything, kExact, kRegex };
  std::string pattern_;
  Kind kind_ = Kind::kAnything;
  std::string exact_;  // for kExact
  bool ignore_case_ = false;
  bool has_regexp_groups_ = false;
  std::vector<std::string> names_;
  // Groups written "(...)?": an empty match of one counts as not taking part,
  // as in ECMAScript, where an optional group may not match the empty string.
  std::vector<bool> empty_is_unset_;
  std::shared_ptr<const detail::CompiledRegex> regex_;
};

// A URL Pattern: compiled once, then matched against many URLs.
class UrlPattern {
 public:
  using Options = UrlPatternOptions;

  static Expected<UrlPattern> compile(std::string_view constructor_string,
                                      std::optional<std::string_view> base_url = {},
                                      Options options = {});
  static Expected<UrlPattern> compile(const UrlPatternInit& init, Options options = {});

  bool test(const Url& url) const;
  bool test(std::string_view input, std::optional<std::string_view> base = {}) const;
  bool test(const UrlPatternInit& input) const;
  std::optional<MatchResult> exec(const Url& url) const;
  std::optional<MatchResult> exec(std::string_view input,
                                  std::optional<std::string_view> base = {}) const;
  std::optional<MatchResult> exec(const UrlPatternInit& input) const;

  std::string_view protocol() const { return protocol_.pattern(); }
  std::string_view username() const { return username_.pattern(); }
  std::string_view password() const { return password_.pattern(); }
  std::string_view hostname() const { return hostname_.pattern(); }
  std::string_view port() const { return port_.pattern(); }
  std::string_view pathname() const { return pathname_.pattern(); }
  std::string_view search() const { return search_.pattern(); }
  std::string_view hash() const { return hash_.pattern(); }
  bool has_regexp_groups() const;

 private:
  friend class PatternCompiler;
  UrlPattern() = default;
  struct Parts;
  bool test_parts(const Parts& p) const;
  std::optional<MatchResult> exec_parts(const Parts& p) const;

  PatternComponent protocol_, username_, password_, hostname_, port_, pathname_, search_, hash_;
};

// Parses a constructor string into its dictionary form (without compiling).
Expected<UrlPatternInit> parse_constructor_string(std::string_view input);

// Compiles an origin-style remote pattern with the capability set's
// defaulting: a named host with no port means the empty port (only the
// default port matches); a missing or empty search and hash become "*"; a
// missing, empty or "/" pathname becomes "*"; missing username and password
// become "*".
Expected<UrlPattern> compile_remote_pattern(std::string_view text);

}  // namespace weburl
