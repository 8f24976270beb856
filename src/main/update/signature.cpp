/*
 * Checks a signed installer while copying it from one descriptor to another. The key is decoded
 * first, then the trailer is read from the end of the file, then the bytes before it are copied
 * and hashed in one pass, and last the signature is verified over the context and that hash. Since
 * the verdict comes after the copying, the caller must discard the output on any error.
 */
#include "src/main/update/signature.h"

#include <glib.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace korvo {

namespace {

constexpr std::size_t KEY_LEN = 32;
constexpr std::size_t SIG_LEN = 64;

// Takes exactly 64 hex digits, in either case, and gives none for any other length or character.
// Each pair makes one byte: "a0" is 10 * 16 + 0 = 160.
std::optional<std::array<unsigned char, KEY_LEN>> key_from_hex(std::string_view hex) {
  if (hex.size() != KEY_LEN * 2) return std::nullopt;
  std::array<unsigned char, KEY_LEN> key{};
  for (std::size_t i = 0; i < KEY_LEN; ++i) {
    int hi = g_ascii_xdigit_value(hex[2 * i]);
    int lo = g_ascii_xdigit_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    key[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return key;
}

shell::Error refused(std::string_view why) { return installer_not_started(why); }

// pread leaves the file offset alone, so the trailer can be read before the payload without
// seeking back. Reaching the end of the file early counts as failure.
bool read_exact(int fd, unsigned char* out, std::size_t len, off_t at) {
  for (std::size_t done = 0; done < len;) {
    ssize_t n = ::pread(fd, out + done, len - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// write may take fewer bytes than offered, so the loop goes on from where it stopped.
bool write_all(int fd, const unsigned char* data, std::size_t len) {
  for (std::size_t done = 0; done < len;) {
    ssize_t n = ::write(fd, data + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Copies the first `len` bytes of `in` to `out` and gives their SHA-256.
shell::Result<std::array<unsigned char, 32>> copy_and_hash(int in, int out, off_t len) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return refused("it cannot be hashed");
  }
  std::vector<unsigned char> buf(1 << 20);
  for (off_t at = 0; at < len;) {
    // The last piece is shorter: 2.5 MiB goes through as 1, 1 and 0.5 MiB. The trailer is never
    // read here, because len ends before it.
    auto want = static_cast<std::size_t>(std::min<off_t>(len - at, static_cast<off_t>(buf.size())));
    if (!read_exact(in, buf.data(), want, at)) return refused("it cannot be read");
    if (EVP_DigestUpdate(ctx.get(), buf.data(), want) != 1) return refused("it cannot be hashed");
    // The same buffer is hashed and written, so the digest describes the copy even if the source
    // file changes meanwhile.
    if (!write_all(out, buf.data(), want)) return refused(std::strerror(errno));
    at += static_cast<off_t>(want);
  }
  std::array<unsigned char, 32> digest{};
  unsigned int out_len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &out_len) != 1) {
    return refused("it cannot be hashed");
  }
  return digest;
}

bool ed25519_verify(const std::array<unsigned char, KEY_LEN>& key, const unsigned char* message,
                    std::size_t message_len, const unsigned char* signature) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
      &EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing and OpenSSL expects null here.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return false;
  }
  // Only 1 means a match; 0 and negative results are both taken as a refusal.
  return EVP_DigestVerify(ctx.get(), signature, SIG_LEN, message, message_len) == 1;
}

}  // namespace

shell::Error installer_not_started(std::string_view why) {
  return shell::Error{"installer not started: " + std::string(why)};
}

shell::Result<uint64_t> copy_verified_installer(int signed_fd, int out_fd,
                                                std::string_view public_key_hex) {
  auto key = key_from_hex(public_key_hex);
  if (!key) return refused("no update signing key is configured");

  struct stat st {};
  if (::fstat(signed_fd, &st) != 0 || !S_ISREG(st.st_mode)) return refused("not a regular file");
  // A file of exactly 72 bytes would be a trailer with no installer, hence "<=" and not "<".
  if (st.st_size <= static_cast<off_t>(SIGNATURE_TRAILER_LEN)) return refused("it is not signed");

  // In a file of 1000 bytes the installer is the first 928 and the trailer starts at offset 928.
  const off_t payload = st.st_size - static_cast<off_t>(SIGNATURE_TRAILER_LEN);
  std::array<unsigned char, SIGNATURE_TRAILER_LEN> trailer{};
  if (!read_exact(signed_fd, trailer.data(), trailer.size(), payload)) {
    return refused("its signature cannot be read");
  }
  if (std::memcmp(trailer.data(), SIGNATURE_MAGIC.data(), SIGNATURE_MAGIC.size()) != 0) {
    return refused("it is not signed");
  }
  auto digest = copy_and_hash(signed_fd, out_fd, payload);
  if (!digest) return digest.error();

  // The signed message is 15 context bytes and 32 digest bytes, 47 in all. A signature made over
  // the bare digest does not match.
  std::vector<unsigned char> message(SIGNATURE_CONTEXT.begin(), SIGNATURE_CONTEXT.end());
  message.insert(message.end(), digest->begin(), digest->end());
  if (!ed25519_verify(*key, message.data(), message.size(),
                      trailer.data() + SIGNATURE_MAGIC.size())) {
    return refused("its signature does not match the update key");
  }
  return static_cast<uint64_t>(payload);
}

}  // namespace korvo
