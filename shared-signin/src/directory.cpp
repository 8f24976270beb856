/*
 * Derives the sign-in directory from the environment and keeps the sign-out marker in it as one
 * decimal line. Reading and raising share one parser that answers 0 on failure, so a missing
 * marker looks the same as a broken one. Raising reads the old value before it writes, so it
 * relies on its caller to keep other writers out.
 */
#include "shared_signin/directory.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "marker.h"
#include "safe_dir.h"
#include "shared_signin/text.h"

namespace korvo::signin {
namespace {

constexpr const char* kMarkerName = "signed-out-at";

const char* env_nonempty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// Low 32 bits of the 64-bit FNV-1a hash of the bytes.
std::uint32_t home_hash(std::string_view bytes) {
  // The low half of a product depends only on the low halves of its factors, so wrapping 32-bit
  // arithmetic is enough. Empty input leaves the start value and gives the suffix 84222325.
  std::uint32_t h = 0x84222325u;
  for (unsigned char b : bytes) h = (h ^ b) * 0x1B3u;
  return h;
}

std::int64_t read_marker_at(int dirfd) {
  UniqueFd fd = open_own_file(dirfd, kMarkerName, O_RDONLY);
  if (!fd.valid()) return 0;
  std::string content;
  char buf[512];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    // Text read before the error is dropped, as a cut-off number could still parse.
    if (n < 0) return 0;
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  // The parser accepts no white space, and the stored line ends in a line feed.
  if (!text::is_utf8(content)) return 0;
  return text::parse_i64(text::trim(content)).value_or(0);
}

}  // namespace

std::filesystem::path resolve_signin_dir() {
  if (const char* dir = env_nonempty("KORVO_SIGNIN_DIR")) return std::filesystem::path(dir);
  std::filesystem::path base;
  if (const char* runtime = env_nonempty("XDG_RUNTIME_DIR")) {
    base = runtime;
  } else if (const char* tmp = env_nonempty("TMPDIR")) {
    base = tmp;
  } else {
    base = "/tmp";
  }
  std::string_view home;
  if (const char* value = std::getenv("HOME"); value != nullptr && text::is_utf8(value)) {
    home = value;
  }
  char hash[16];
  std::snprintf(hash, sizeof hash, "%08x", static_cast<unsigned>(home_hash(home)));
  return base / (std::string(DERIVED_DIR_PREFIX) + hash);
}

std::int64_t now_ms() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

std::int64_t read_signed_out_at(const std::filesystem::path& dir) {
  const OpenedDir opened = open_signin_dir(dir);
  if (!opened.fd.valid()) return 0;
  return read_marker_at(opened.fd.get());
}

void raise_signed_out_at(const std::filesystem::path& dir) {
  (void)make_dirs(dir);
  const OpenedDir opened = open_signin_dir(dir);
  if (!opened.fd.valid()) return;
  // Taking at least current + 1 makes the marker grow even when the clock went back: clock 5000
  // and marker 7000 give 7001.
  const std::int64_t current = read_marker_at(opened.fd.get());
  // A marker at the largest value cannot grow any further; keep it there.
  const std::int64_t next = current == std::numeric_limits<std::int64_t>::max()
                                ? current
                                : std::max(now_ms(), current + 1);
  UniqueFd fd = open_own_file(opened.fd.get(), kMarkerName, O_WRONLY | O_CREAT);
  // Emptied first so that a shorter number leaves no old digits behind it.
  if (!fd.valid() || ::ftruncate(fd.get(), 0) != 0) return;
  const std::string line = std::to_string(next) + "\n";
  (void)!::write(fd.get(), line.data(), line.size());
}

}  // namespace korvo::signin
