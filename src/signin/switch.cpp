#include "src/signin/switch.h"

#include <cstdlib>
#include <string_view>

#include "src/signin/text.h"

namespace korvo::signin {

bool is_shared_signin_enabled() {
  const char* value = std::getenv("KORVO_SHARED_SIGNIN");
  if (value == nullptr) return true;
  const std::string_view text(value);
  if (!is_valid_utf8(text)) return true;
  return trim_white_space(text) != "0";
}

}  // namespace korvo::signin
