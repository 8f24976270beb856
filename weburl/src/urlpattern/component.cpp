/*
 * Compiles a component's pattern string and matches input against it. `compile_component` parses
 * the string into parts, derives from them a regular expression, a normalized pattern string and
 * the group names, and picks a `kind_`. `matches` answers yes or no and `match` also returns the
 * groups; both use `kind_` to bypass PCRE2 for simple patterns. `names_` and `empty_is_unset_` run
 * parallel to the capture groups, entry i belonging to group i + 1.
 */
#include "urlpattern/component.h"

// Must come before the include, since it makes the unsuffixed PCRE2 names mean the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "chars.h"

namespace weburl {

using namespace detail;

namespace detail {

// Owns the PCRE2 code and must not be copied, or it would be freed twice. Freeing null is allowed,
// so a failed compilation needs no special case.
struct CompiledRegex {
  pcre2_code* code = nullptr;
  ~CompiledRegex() { pcre2_code_free(code); }
};

}  // namespace detail

namespace {

// Per-thread match data, so matching does not allocate once it has grown.
pcre2_match_data* thread_match_data(std::uint32_t pairs) {
  struct Holder {
    pcre2_match_data* data = nullptr;
    std::uint32_t pairs = 0;
    ~Holder() { pcre2_match_data_free(data); }
  };
  thread_local Holder holder;
  // The block only grows. If allocation fails, `pairs` drops to 0, so the next call tries again.
  // The next match on this thread overwrites the contents, so results must be read before then.
  if (holder.pairs < pairs) {
    pcre2_match_data_free(holder.data);
    holder.data = pcre2_match_data_create(pairs, nullptr);
    holder.pairs = holder.data ? pairs : 0;
  }
  return holder.data;
}

bool equal_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  return true;
}

}  // namespace

bool PatternCompiler::compile_component(std::string_view input, Encoder encode,
                                        const ComponentOptions& options, PatternComponent& out) {
  std::vector<Part> parts;
  // From here on `out` is filled step by step, so after a later false it can be half updated and
  // must not be used.
  if (!parse_pattern_string(input, options, encode, parts)) return false;
  std::vector<std::string> names;
  const std::string regexp = generate_regexp(parts, options, names);
  out.pattern_ = generate_pattern_string(parts, options);
  out.names_ = std::move(names);
  out.ignore_case_ = options.ignore_case;
  out.has_regexp_groups_ = false;
  out.empty_is_unset_.clear();
  for (const Part& p : parts) {
    out.has_regexp_groups_ |= p.type == PartType::kRegexp;
    // One entry per part that isn't fixed text, to line up with the names. It marks a bare
    // optional group, whose empty capture `match` reports as unset.
    if (p.type != PartType::kFixed)
      out.empty_is_unset_.push_back(p.modifier == Modifier::kOptional && p.prefix.empty() &&
                                    p.suffix.empty());
  }

  auto compiled = std::make_shared<CompiledRegex>();
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_compile_context* ctx = pcre2_compile_context_create(nullptr);
  pcre2_set_compile_extra_options(ctx, PCRE2_EXTRA_ALT_BSUX);
  // These bring PCRE2 closer to JavaScript syntax: "[]" is a valid class, and "$" doesn't match
  // before a final newline. Invalid UTF-8 in the input fails to match there instead of raising an
  // error.
  std::uint32_t flags = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_ALLOW_EMPTY_CLASS |
                        PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C | PCRE2_ALT_BSUX;
  if (options.ignore_case) flags |= PCRE2_CASELESS;
  compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(regexp.data()), regexp.size(), flags,
                                 &error, &offset, ctx);
  pcre2_compile_context_free(ctx);
  if (!compiled->code) return false;
  std::uint32_t captures = 0;
  pcre2_pattern_info(compiled->code, PCRE2_INFO_CAPTURECOUNT, &captures);
  // A capturing group inside a custom expression, as in "(a(b))", adds a capture without a name.
  // It would shift the later groups against `names_`, so the pattern is refused.
  if (captures != out.names_.size()) return false;
  // The result can be ignored: without JIT code, `pcre2_match` uses the interpreter.
  pcre2_jit_compile(compiled->code, PCRE2_JIT_COMPLETE);
  out.regex_ = std::move(compiled);

  // Shortcuts for the common shapes: "*" and plain text.
  out.kind_ = PatternComponent::Kind::kRegex;
  // A prefix, suffix or modifier would restrict or repeat the wildcard, so those cases stay with
  // the regular expression.
  if (parts.size() == 1 && parts[0].type == PartType::kFullWildcard &&
      parts[0].modifier == Modifier::kNone && parts[0].prefix.empty() && parts[0].suffix.empty()) {
    out.kind_ = PatternComponent::Kind::kAnything;
  } else if (parts.empty() || (parts.size() == 1 && parts[0].type == PartType::kFixed &&
                               parts[0].modifier == Modifier::kNone &&
                               (!options.ignore_case || is_ascii(parts[0].value)))) {
    out.kind_ = PatternComponent::Kind::kExact;
    out.exact_ = parts.empty() ? std::string() : parts[0].value;
  }
  return true;
}

bool PatternCompiler::matches_special_scheme(const PatternComponent& protocol) {
  for (std::string_view s : {"http", "https", "ws", "wss", "ftp", "file"})
    if (protocol.matches(s)) return true;
  return false;
}

bool PatternComponent::matches(std::string_view input) const {
  switch (kind_) {
    case Kind::kAnything:
      return true;
    case Kind::kExact:
      return ignore_case_ ? equal_ignore_case(input, exact_) : input == exact_;
    case Kind::kRegex:
      break;
  }
  // One pair more than the names, because pair 0 holds the whole match.
  pcre2_match_data* md = thread_match_data(static_cast<std::uint32_t>(names_.size() + 1));
  if (!md) return false;
  return pcre2_match(regex_->code, reinterpret_cast<PCRE2_SPTR>(input.data()), input.size(), 0, 0,
                     md, nullptr) >= 0;
}

std::optional<ComponentMatch> PatternComponent::match(std::string_view input) const {
  ComponentMatch result;
  result.input.assign(input);
  if (kind_ == Kind::kAnything) {
    result.groups.emplace_back(names_[0], std::string(input));
    return result;
  }
  if (kind_ == Kind::kExact) {
    if (!matches(input)) return std::nullopt;
    return result;
  }
  pcre2_match_data* md = thread_match_data(static_cast<std::uint32_t>(names_.size() + 1));
  if (!md) return std::nullopt;
  const int rc = pcre2_match(regex_->code, reinterpret_cast<PCRE2_SPTR>(input.data()), input.size(),
                             0, 0, md, nullptr);
  if (rc < 0) return std::nullopt;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  for (std::size_t i = 0; i < names_.size(); ++i) {
    const PCRE2_SIZE b = ov[2 * (i + 1)], e = ov[2 * (i + 1) + 1];
    // `rc` is one more than the highest group that was set. With two names and only group 1 set,
    // `rc` is 2, so i = 1 is reported as unset. A lower group that took no part has `PCRE2_UNSET`.
    if (static_cast<int>(i + 1) >= rc || b == PCRE2_UNSET || (b == e && empty_is_unset_[i]))
      result.groups.emplace_back(names_[i], std::nullopt);
    else
      result.groups.emplace_back(names_[i], std::string(input.substr(b, e - b)));
  }
  return result;
}

}  // namespace weburl
