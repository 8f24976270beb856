// Raising the sign-out marker; done only by sign_out_everywhere while it
// holds the device lock.
#pragma once

#include <filesystem>

namespace korvo::signin {

// Writes max(now_ms(), current marker + 1) and a line feed to
// "signed-out-at" in dir, creating dir when missing. Failures are ignored.
void raise_signed_out_at(const std::filesystem::path& dir);

}  // namespace korvo::signin
