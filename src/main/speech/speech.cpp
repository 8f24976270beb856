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

// Filled by the first "tts_available" call; main thread only.
struct SpeechBackendCache {
  bool computed = false;
  bool available = false;
};
SpeechBackendCache SPEECH_BACKEND_CACHE;

void cancel_speech(const std::string& backend) {
  run_and_wait({backend, "-C"}, ChildOutput::Inherit, HELPER_WAIT);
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
