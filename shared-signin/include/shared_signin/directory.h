// The sign-in directory shared by every desktop shell of one user, the clock
// used for its time stamps, and the sign-out marker kept in it.
#pragma once

#include <cstdint>
#include <filesystem>

namespace korvo::signin {

// KORVO_SIGNIN_DIR when set and not empty; otherwise "korvo-signin-" and eight
// hex digits of a hash of HOME, inside XDG_RUNTIME_DIR or the temporary
// directory. Reads the environment on every call; creates nothing.
std::filesystem::path resolve_signin_dir();

// Wall-clock milliseconds since the Unix epoch; 0 before the epoch.
std::int64_t now_ms();

// The value of "signed-out-at" in dir, or 0 when it is missing, unreadable
// or not a signed 64-bit decimal number.
std::int64_t read_signed_out_at(const std::filesystem::path& dir);

}  // namespace korvo::signin
