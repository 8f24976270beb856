#include "src/signin/switch.h"

#include <cstdlib>
#include <string_view>

#include "shared_signin/text.h"

namespace korvo::signin {

bool is_shared_signin_enabled() {
  const char* value = std::getenv("KORVO_SHARED_SIGNIN");
  if (value == nullptr) return true;
  const std::string_view setting(value);
  if (!text::is_utf8(setting)) return true;
  return text::trim(setting) != "0";
}

}  // namespace korvo::signin
