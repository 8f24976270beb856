// Components of a pattern: one compiled from its pattern string, and input
// matched against it; and the compiler that builds patterns from them.
#pragma once

#include <weburl/urlpattern.h>

#include <string_view>

#include "urlpattern/canonicalize.h"
#include "urlpattern/pattern_parser.h"

namespace weburl {

class PatternCompiler {
 public:
  // Compiles the pattern string `input` of one component into `out`; false
  // when the pattern or its regular expression is invalid.
  static bool compile_component(std::string_view input, detail::Encoder encode,
                                const detail::ComponentOptions& options, PatternComponent& out);

  // Whether the protocol component matches one of the special schemes.
  static bool matches_special_scheme(const PatternComponent& protocol);

  // The pattern of a dictionary, every component compiled.
  static Expected<UrlPattern> create(const UrlPatternInit& init, UrlPattern::Options options);
};

}  // namespace weburl
