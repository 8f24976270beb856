// The signature trailer of installers: checked against the update key over
// exactly the installer's bytes that are copied out.
#include "src/main/update/signature.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

namespace {

namespace fs = std::filesystem;

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The caller owns the key. If generation fails the failure is recorded without stopping the test,
// and the returned Key is null.
Key new_key() {
  EVP_PKEY* raw = nullptr;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
    ADD_FAILURE() << "no Ed25519 key";
  }
  return Key(raw, &EVP_PKEY_free);
}

std::string public_hex(const Key& key) {
  std::array<unsigned char, 32> pub{};
  // On input the room in the buffer, on output the number of bytes written.
  size_t len = pub.size();
  EXPECT_EQ(EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len), 1);
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : pub) {
    // High half first: 0xa5 gives 'a' from 10, then '5'. The 32 bytes make 64 digits.
    hex += DIGITS[b >> 4];
    hex += DIGITS[b & 15];
  }
  return hex;
}

// "KORVOSIG" and the signature of the context and the installer's SHA-256.
std::string trailer(const Key& key, const std::string& installer) {
  // The signature covers the context followed by the 32 raw digest bytes, not their hex form. Both
  // the order and the form must match what the verifier rebuilds.
  std::string message(korvo::SIGNATURE_CONTEXT);
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(installer.data()), installer.size(), digest.data());
  message.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  std::array<unsigned char, 64> sig{};
  size_t sig_len = sig.size();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Ed25519 does its own hashing, so no digest type is given, and the message has to be signed in
  // one call rather than in pieces.
  EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()), 1);
  EXPECT_EQ(EVP_DigestSign(ctx.get(), sig.data(), &sig_len,
                           reinterpret_cast<const unsigned char*>(message.data()), message.size()),
            1);
  // The trailer has a fixed length: 8 bytes of magic and 64 of signature, 72 in all.
  return std::string(korvo::SIGNATURE_MAGIC) + std::string(reinterpret_cast<char*>(sig.data()), 64);
}

class Signature : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "korvo-sig-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so it needs a writable buffer, and the name
    // is final only after the call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // Bytes of every value, a NUL and the magic itself among them.
    for (int i = 0; i < 3000; ++i) installer_ += static_cast<char>(i * 7 % 256);
    // The installer is now 3008 bytes long and ends in the magic. A search for the magic could
    // stop at this one, so the trailer has to be found by its distance from the end of the file.
    installer_ += "KORVOSIG";
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::string& bytes) {
    fs::path p = dir_ / name;
    // The temporary stream is closed at the end of this statement, so the bytes are on file before
    // the path is used. An existing file is truncated, which lets the cases share one name.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // copy_verified_installer from `signed_file` into a new file; its result
  // and what the new file holds.
  std::pair<shell::Result<uint64_t>, std::string> copy(const fs::path& signed_file,
                                                       const std::string& key_hex) {
    const fs::path out = dir_ / "copy";
    // O_EXCL below refuses an existing file, and the loop over refused files calls this
    // repeatedly.
    fs::remove(out);
    const int in_fd = ::open(signed_file.c_str(), O_RDONLY | O_CLOEXEC);
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    EXPECT_GE(in_fd, 0);
    EXPECT_GE(out_fd, 0);
    auto result = korvo::copy_verified_installer(in_fd, out_fd, key_hex);
    ::close(in_fd);
    ::close(out_fd);
    // The copy is read back after a refusal too, and then holds whatever had been written by that
    // time.
    return {std::move(result), read(out)};
  }

  fs::path dir_;
  std::string installer_;
  // GoogleTest builds a new fixture for each test, so each has its own key pair.
  Key key_ = new_key();
};

TEST_F(Signature, ValidTrailerGivesACopyOfTheInstallerAlone) {
  const std::string signed_bytes = installer_ + trailer(key_, installer_);
  fs::path file = write("app.deb", signed_bytes);
  auto [verified, copied] = copy(file, public_hex(key_));
  ASSERT_TRUE(verified) << verified.error().message;
  // The result counts the installer alone: 3008 bytes of the 3080 in the signed file.
  EXPECT_EQ(*verified, installer_.size());
  EXPECT_EQ(copied, installer_);
  EXPECT_EQ(read(file), signed_bytes);
}

TEST_F(Signature, KeyInCapitalsIsTheSameKey) {
  std::string hex = public_hex(key_);
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  fs::path file = write("app.deb", installer_ + trailer(key_, installer_));
  auto [verified, copied] = copy(file, hex);
  EXPECT_TRUE(verified);
  EXPECT_EQ(copied, installer_);
}

// Every refusal leaves the signed file exactly as it was.
TEST_F(Signature, RefusedFilesStayUnchanged) {
  Key other = new_key();
  const std::string good = trailer(key_, installer_);
  std::string changed_installer = installer_;
  // Flips one bit and keeps the length, so the trailer is still found and only the signature check
  // can fail.
  changed_installer[1234] ^= 1;
  std::string changed_signature = good;
  // Index 40 lies past the 8 magic bytes, at byte 32 of the signature.
  changed_signature[40] = static_cast<char>(changed_signature[40] ^ 0x80);
  std::string wrong_magic = good;
  wrong_magic[7] = 'X';
  const std::string hex = public_hex(key_);
  // `why` is a part of the expected message, so each case must fail for its own reason. "trailer
  // alone" carries a correct signature of an empty installer and is still refused. "key too short"
  // has 62 digits, while "zz" keeps the length at 64 and fails on the digits.
  struct Case {
    const char* name;
    std::string bytes;
    std::string key_hex;
    const char* why;
  } cases[] = {
      {"installer byte changed", changed_installer + good, hex, "does not match"},
      {"signature byte changed", installer_ + changed_signature, hex, "does not match"},
      {"another key", installer_ + trailer(other, installer_), hex, "does not match"},
      {"no trailer", installer_, hex, "not signed"},
      {"trailer without the magic", installer_ + wrong_magic, hex, "not signed"},
      {"trailer alone", trailer(key_, ""), hex, "not signed"},
      {"shorter than a trailer", "KORVOSIG", hex, "not signed"},
      {"no key configured", installer_ + good, "", "no update signing key"},
      {"key too short", installer_ + good, hex.substr(2), "no update signing key"},
      {"key not hex", installer_ + good, "zz" + hex.substr(2), "no update signing key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = write("app.deb", c.bytes);
    auto [verified, copied] = copy(file, c.key_hex);
    // Must be an ASSERT, since error() is read next and a success has none.
    ASSERT_FALSE(verified);
    // Finding the text at position 0 means that the message starts with it.
    EXPECT_EQ(verified.error().message.rfind("installer not started: ", 0), 0u)
        << verified.error().message;
    EXPECT_NE(verified.error().message.find(c.why), std::string::npos) << verified.error().message;
    EXPECT_EQ(read(file), c.bytes);
  }
}

TEST_F(Signature, WhatIsNotAFileIsRefused) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string bytes = installer_ + trailer(key_, installer_);
  ASSERT_EQ(::write(ends[1], bytes.data(), 4096), 4096);
  auto verified = korvo::copy_verified_installer(ends[0], ends[1], public_hex(key_));
  ::close(ends[0]);
  ::close(ends[1]);
  ASSERT_FALSE(verified);
  // A pipe has no size from which a trailer could be located. The whole message is compared here,
  // so a refusal for another reason fails the test.
  EXPECT_EQ(verified.error().message, "installer not started: not a regular file");
}

}  // namespace
