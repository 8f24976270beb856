// Processing of a URLPatternInit: the dictionary of a pattern, or of an input
// to match, completed from its base URL and, for an input, canonicalized.
#pragma once

#include <weburl/urlpattern.h>

namespace weburl::detail {

enum class InitType { kPattern, kUrl };

// Returns false where the standard throws.
bool process_init(const UrlPatternInit& init, InitType type, UrlPatternInit& result);

}  // namespace weburl::detail
