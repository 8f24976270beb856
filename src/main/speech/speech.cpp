#include "src/main/speech/speech.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <system_error>

#include "src/main/process/process.h"

namespace korvo {
namespace {

constexpr const char* kBackend = "spd-say";

// Filled by the first "tts_available" call; main thread only.
struct SpeechBackendCache {
  bool computed = false;
  bool available = false;
};
SpeechBackendCache SPEECH_BACKEND_CACHE;

void cancel_speech(const std::string& backend) {
  run_and_wait({backend, "-C"}, ChildOutput::Inherit);
}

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
  const std::optional<int> status = run_and_wait({"which", kBackend}, ChildOutput::Null);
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
