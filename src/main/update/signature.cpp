#include "src/main/update/signature.h"

#include <fcntl.h>
#include <glib.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "src/main/process/unique_fd.h"

namespace korvo {

namespace {

constexpr std::size_t KEY_LEN = 32;
constexpr std::size_t SIG_LEN = 64;

shell::Error refused(const std::string& why) {
  return shell::Error{"installer not started: " + why};
}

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

bool read_exact(int fd, unsigned char* out, std::size_t len, off_t at) {
  for (std::size_t done = 0; done < len;) {
    ssize_t n = ::pread(fd, out + done, len - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// SHA-256 of the first `len` bytes of the file.
std::optional<std::array<unsigned char, 32>> sha256_prefix(int fd, off_t len) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::vector<unsigned char> buf(1 << 16);
  for (off_t at = 0; at < len;) {
    auto want = static_cast<std::size_t>(std::min<off_t>(len - at, static_cast<off_t>(buf.size())));
    if (!read_exact(fd, buf.data(), want, at)) return std::nullopt;
    if (EVP_DigestUpdate(ctx.get(), buf.data(), want) != 1) return std::nullopt;
    at += static_cast<off_t>(want);
  }
  std::array<unsigned char, 32> digest{};
  unsigned int out_len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &out_len) != 1) return std::nullopt;
  return digest;
}

bool ed25519_verify(const std::array<unsigned char, KEY_LEN>& key, const unsigned char* message,
                    std::size_t message_len, const unsigned char* signature) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
      &EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(ctx.get(), signature, SIG_LEN, message, message_len) == 1;
}

}  // namespace

shell::Result<void> verify_and_strip_signature(const std::filesystem::path& file,
                                               std::string_view public_key_hex) {
  auto key = key_from_hex(public_key_hex);
  if (!key) return refused("no update signing key is configured");

  const UniqueFd fd(::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return refused(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return refused("not a regular file");
  if (st.st_size <= static_cast<off_t>(SIGNATURE_TRAILER_LEN)) return refused("it is not signed");

  const off_t payload = st.st_size - static_cast<off_t>(SIGNATURE_TRAILER_LEN);
  std::array<unsigned char, SIGNATURE_TRAILER_LEN> trailer{};
  if (!read_exact(fd.get(), trailer.data(), trailer.size(), payload)) {
    return refused("its signature cannot be read");
  }
  if (std::memcmp(trailer.data(), SIGNATURE_MAGIC.data(), SIGNATURE_MAGIC.size()) != 0) {
    return refused("it is not signed");
  }
  auto digest = sha256_prefix(fd.get(), payload);
  if (!digest) return refused("it cannot be read");

  std::vector<unsigned char> message(SIGNATURE_CONTEXT.begin(), SIGNATURE_CONTEXT.end());
  message.insert(message.end(), digest->begin(), digest->end());
  if (!ed25519_verify(*key, message.data(), message.size(),
                      trailer.data() + SIGNATURE_MAGIC.size())) {
    return refused("its signature does not match the update key");
  }
  if (::ftruncate(fd.get(), payload) != 0) return refused(std::strerror(errno));
  return {};
}

}  // namespace korvo
