// Takes the device lock N times; inside it, claims "inside" exclusively
// (an overlap with another holder fails the claim) and bumps the counter.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "shared_signin/lock.h"

// NOLINTNEXTLINE(bugprone-exception-escape): a throw fails the run, as the test wants.
int main(int argc, char** argv) {
  if (argc != 4) return 64;
  const std::filesystem::path dir = argv[1];
  const std::filesystem::path counter = argv[2];
  const int rounds = std::atoi(argv[3]);
  const std::filesystem::path inside = counter.parent_path() / "inside";
  for (int i = 0; i < rounds;) {
    auto lock = korvo::signin::acquire_device_lock(dir, std::chrono::seconds(30));
    if (!lock) {
      if (lock.error().kind == korvo::signin::LockError::Kind::Io) return 3;
      continue;
    }
    const int claim = ::open(inside.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (claim < 0) {
      std::fprintf(stderr, "two holders at once\n");
      return 1;
    }
    ::close(claim);
    long value = 0;
    std::ifstream(counter) >> value;
    std::ofstream(counter, std::ios::trunc) << value + 1;
    ::unlink(inside.c_str());
    lock.value().release();
    ++i;
  }
  return 0;
}
