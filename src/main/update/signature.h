// Signed installers: the installer's bytes, then SIGNATURE_MAGIC and a 64-byte
// Ed25519 signature, by the update key, of SIGNATURE_CONTEXT followed by the
// SHA-256 of the installer's bytes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace korvo {

inline constexpr std::string_view SIGNATURE_MAGIC = "KORVOSIG";
inline constexpr std::string_view SIGNATURE_CONTEXT = "korvo-update-v1";
inline constexpr std::size_t SIGNATURE_TRAILER_LEN = 8 + 64;

// Checks the trailer of `file` against `public_key_hex` and, when it holds,
// cuts the trailer off so that the file is the installer alone.
shell::Result<void> verify_and_strip_signature(const std::filesystem::path& file,
                                               std::string_view public_key_hex);

}  // namespace korvo
