#include "src/main/speech/speech.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <system_error>

#include "shared_signin/text.h"
#include "src/main/process/process.h"

namespace korvo {
namespace {

constexpr const char* kBackend = "spd-say";

// How long `which` and the cancelling run may hold the main thread: far above
// the few milliseconds either takes, and short enough that a speech server
// that never answers leaves the window usable.
constexpr std::chrono::milliseconds HELPER_WAIT{500};

// How long a cancelling run may go on from the main loop after that wait. A
// cold run starts the speech server, which takes longer than the wait on a
// loaded machine; one still running after this is held by a server that does
// not answer, and is killed.
constexpr std::chrono::seconds CANCEL_LIMIT{10};

// Filled by the first "tts_available" call; main thread only.
struct SpeechBackendCache {
  bool computed = false;
  bool available = false;
};
SpeechBackendCache SPEECH_BACKEND_CACHE;

using Argv = std::vector<std::string>;

// The cancelling run that outlived the main thread's wait, watched by the
// main loop, and the speaking run that starts when it has ended. There is at
// most one; main thread only.
struct PendingCancel {
  std::optional<Argv> speak;
  std::optional<ChildWatch> watch;
};
std::optional<PendingCancel> PENDING_CANCEL;

void on_cancel_end(bool killed) {
  std::optional<Argv> speak = std::move(PENDING_CANCEL->speak);
  PENDING_CANCEL.reset();
  // A killed cancel's speech is dropped: the server does not answer. The call
  // that scheduled it has been answered, so a failed start is not reported.
  if (speak && !killed) spawn_detached(*speak, ChildOutput::Null);
}

enum class Cancel { Ended, Pending };

// Cancels running speech, then `speak` is to be started. Ended: the
// cancelling run has ended (or could not be started, which is ignored), and
// the caller starts `speak` now. Pending: a cancelling run is still going;
// `speak` replaces whatever speech waited for it and starts when it ends. A
// cancel that is already pending is not run a second time: it silences what
// ran before it, and nothing has been started since.
Cancel cancel_speech(const std::string& backend, std::optional<Argv> speak) {
  if (PENDING_CANCEL) {
    PENDING_CANCEL->speak = std::move(speak);
    return Cancel::Pending;
  }
  const auto started = std::chrono::steady_clock::now();
  std::optional<Child> cancel = Child::start({backend, "-C"}, ChildOutput::Inherit);
  if (!cancel) return Cancel::Ended;
  if (cancel->ends_by(started + HELPER_WAIT)) {
    cancel->reap();
    return Cancel::Ended;
  }
  PENDING_CANCEL.emplace();
  PENDING_CANCEL->speak = std::move(speak);
  PENDING_CANCEL->watch.emplace(std::move(*cancel), started + CANCEL_LIMIT, on_cancel_end);
  return Cancel::Pending;
}

}  // namespace

std::optional<std::string> find_speech_backend() {
  const std::optional<int> status =
      run_and_wait({"which", kBackend}, ChildOutput::Null, HELPER_WAIT);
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
  if (const std::optional<std::string> backend = find_speech_backend()) {
    cancel_speech(*backend, std::nullopt);
  }
}

std::optional<std::string> tts_speak(std::string_view text, const std::optional<std::string>& lang,
                                     float rate) {
  const std::optional<std::string> backend = find_speech_backend();
  if (!backend) return std::string("no tts backend");
  const std::string_view cut = cut_speech_text(text);
  if (is_blank_speech_text(cut)) return std::nullopt;
  const Argv args = speech_argv(cut, lang, rate);
  // An argument list cannot carry a NUL byte; cutting the text there would
  // speak something else than was asked. Running speech is still cancelled.
  const bool refused = has_nul(args);
  const Cancel cancel = cancel_speech(*backend, refused ? std::nullopt : std::optional(args));
  if (refused) return std::string("speech text or language contains a NUL character");
  if (cancel == Cancel::Pending) return std::nullopt;
  if (const int err = spawn_detached(args, ChildOutput::Null); err != 0) {
    return std::error_code(err, std::system_category()).message();
  }
  return std::nullopt;
}

int speech_rate_arg(float rate) {
  const float r = std::isnan(rate) ? 1.0f : std::clamp(rate, 0.1f, 2.0f);
  return static_cast<int>(std::round((r - 1.0f) * 100.0f));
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
  // Malformed UTF-8 is never trimmed, so it is never blank.
  return signin::text::trim(text).empty();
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
