#pragma once

#include <cstdint>
#include <string_view>

namespace korvo::signin {

// The rules every SharedRecord meets: v is 1, and both texts have their form.
bool is_valid_record(std::uint8_t v, std::string_view user_id, std::string_view refresh_token);

}  // namespace korvo::signin
