#include "shell/fatal.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace shell {

void fatal(std::string_view message) {
  std::string line(message);
  line += '\n';
  // Plain write: nothing buffered, nothing unwound.
  for (size_t done = 0; done < line.size();) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  std::abort();
}

}  // namespace shell
