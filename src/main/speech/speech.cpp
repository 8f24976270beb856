#include "src/main/speech/speech.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <system_error>

extern char** environ;

namespace korvo {
namespace {

constexpr const char* kBackend = "spd-say";

// Filled by the first "tts_available" call; main thread only.
struct SpeechBackendCache {
  bool computed = false;
  bool available = false;
};
SpeechBackendCache SPEECH_BACKEND_CACHE;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class SpawnFileActions {
 public:
  SpawnFileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  ~SpawnFileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

// NUL-terminated argv pointing into `args`, which must outlive it.
std::vector<char*> c_argv(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

bool has_nul(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(),
                     [](const std::string& arg) { return arg.find('\0') != std::string::npos; });
}

// Waits for a child, retrying on EINTR. The wait status, or nothing.
std::optional<int> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return status;
}

// Runs a program found through PATH, stdin inherited, stdout and stderr
// inherited or sent to /dev/null, and waits for it. The exit status, or
// nothing when it could not be started or did not exit normally.
std::optional<int> run_and_wait(const std::vector<std::string>& args, bool quiet) {
  if (has_nul(args)) return std::nullopt;
  SpawnFileActions actions;
  if (!actions.ok()) return std::nullopt;
  if (quiet &&
      (::posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0) != 0 ||
       ::posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0) != 0)) {
    return std::nullopt;
  }
  std::vector<char*> argv = c_argv(args);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(), environ) != 0) {
    return std::nullopt;
  }
  const std::optional<int> status = wait_for(pid);
  if (!status || !WIFEXITED(*status)) return std::nullopt;
  return WEXITSTATUS(*status);
}

// A close-on-exec duplicate of `fd` numbered 3 or above, so that it can never
// be one of the standard streams; closes `fd`.
int above_std_streams(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return moved;
}

// Starts a program found through PATH with stdout and stderr on /dev/null and
// stdin inherited, without waiting for it: an intermediate child starts it
// and exits at once, so the program is reparented and never becomes our
// zombie, and no wait of anyone else's is disturbed. Gives 0 or the errno of
// the failed start.
int spawn_detached(const std::vector<std::string>& args) {
  // Everything the children use is prepared here: after fork() only
  // async-signal-safe calls are made.
  std::vector<char*> argv = c_argv(args);
  Fd null_fd(above_std_streams(::open("/dev/null", O_WRONLY | O_CLOEXEC)));
  if (null_fd.get() < 0) return errno;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
  Fd status_read(above_std_streams(ends[0]));
  Fd status_write(above_std_streams(ends[1]));
  if (status_read.get() < 0 || status_write.get() < 0) return errno;

  const pid_t middle = ::fork();
  if (middle < 0) return errno;
  if (middle == 0) {
    const int report = status_write.get();
    const pid_t child = ::fork();
    if (child < 0) {
      const int err = errno;
      (void)!::write(report, &err, sizeof err);
      ::_exit(1);
    }
    if (child == 0) {
      ::dup2(null_fd.get(), 1);
      ::dup2(null_fd.get(), 2);
      ::execvp(argv[0], argv.data());
      const int err = errno;
      (void)!::write(report, &err, sizeof err);
      ::_exit(127);
    }
    ::_exit(0);
  }

  status_write.reset();
  null_fd.reset();
  wait_for(middle);
  // The pipe reaches end of file when the program has been executed (close
  // on exec) or its start failed and the failure was written.
  int err = 0;
  ssize_t got;
  do {
    got = ::read(status_read.get(), &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(sizeof err) ? err : 0;
}

void cancel_speech(const std::string& backend) { run_and_wait({backend, "-C"}, false); }

// Decodes one UTF-8 sequence at `i`; gives the code point and advances `i`,
// or gives nothing for a malformed sequence.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length;
  char32_t cp;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (i + length > text.size()) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kSmallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return std::nullopt;
  }
  i += length;
  return cp;
}

// Unicode's White_Space property.
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

std::optional<std::string> find_speech_backend() {
  const std::optional<int> status = run_and_wait({"which", kBackend}, true);
  if (status && *status == 0) return std::string(kBackend);
  return std::nullopt;
}

bool tts_available() {
  if (!SPEECH_BACKEND_CACHE.computed) {
    SPEECH_BACKEND_CACHE.available = find_speech_backend().has_value();
    SPEECH_BACKEND_CACHE.computed = true;
  }
  return SPEECH_BACKEND_CACHE.available;
}

void tts_stop() {
  if (const std::optional<std::string> backend = find_speech_backend()) cancel_speech(*backend);
}

std::optional<std::string> tts_speak(std::string_view text, const std::optional<std::string>& lang,
                                     float rate) {
  const std::optional<std::string> backend = find_speech_backend();
  if (!backend) return std::string("no tts backend");
  const std::string_view cut = cut_speech_text(text);
  if (is_blank_speech_text(cut)) return std::nullopt;
  cancel_speech(*backend);
  const std::vector<std::string> args = speech_argv(cut, lang, rate);
  // An argument list cannot carry a NUL byte; cutting the text there would
  // speak something else than was asked.
  if (has_nul(args)) return std::string("speech text or language contains a NUL character");
  if (const int err = spawn_detached(args); err != 0) {
    return std::error_code(err, std::system_category()).message();
  }
  return std::nullopt;
}

int speech_rate_arg(float rate) {
  float r = std::isnan(rate) ? 1.0f : rate;
  if (r < 0.1f) r = 0.1f;
  if (r > 2.0f) r = 2.0f;
  const float v = (r - 1.0f) * 100.0f;
  const float n = std::clamp(std::round(v), -100.0f, 100.0f);
  return static_cast<int>(n);
}

std::string_view cut_speech_text(std::string_view text) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool starts_char = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (starts_char && chars++ == MAX_SPEECH_CHARS) return text.substr(0, i);
  }
  return text;
}

bool is_blank_speech_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::optional<char32_t> cp = next_code_point(text, i);
    if (!cp || !is_white_space(*cp)) return false;
  }
  return true;
}

std::string speech_lang_arg(std::string_view lang) {
  return std::string(lang.substr(0, lang.find_first_of("-_")));
}

std::vector<std::string> speech_argv(std::string_view text, const std::optional<std::string>& lang,
                                     float rate) {
  std::vector<std::string> args{kBackend, "-r", std::to_string(speech_rate_arg(rate))};
  if (lang) {
    args.emplace_back("-l");
    args.push_back(speech_lang_arg(*lang));
  }
  args.emplace_back("--");
  args.emplace_back(text);
  return args;
}

}  // namespace korvo
