// Signed installers: the installer's bytes, then SIGNATURE_MAGIC and a 64-byte
// Ed25519 signature, by the update key, of SIGNATURE_CONTEXT followed by the
// SHA-256 of the installer's bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace korvo {

inline constexpr std::string_view SIGNATURE_MAGIC = "KORVOSIG";
inline constexpr std::string_view SIGNATURE_CONTEXT = "korvo-update-v1";
inline constexpr std::size_t SIGNATURE_TRAILER_LEN = 8 + 64;

// The refusal "installer not started: <why>".
shell::Error installer_not_started(std::string_view why);

// Copies the installer's bytes of the signed file open at `signed_fd` to
// `out_fd` and checks the trailer against `public_key_hex` over exactly the
// bytes copied. Gives the installer's length; on a refusal `out_fd` may hold
// part of the bytes, and `signed_fd`'s file is never changed.
shell::Result<uint64_t> copy_verified_installer(int signed_fd, int out_fd,
                                                std::string_view public_key_hex);

}  // namespace korvo
