// Native speech through speech-dispatcher's `spd-say`: the bodies of the
// "tts_available", "tts_speak" and "tts_stop" commands, and the pure helpers
// they are built from. Main thread only; what goes on after a call runs from
// GLib's default main context.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvo {

// Longest text passed to the back-end, in Unicode scalar values.
inline constexpr std::size_t MAX_SPEECH_CHARS = 400;

// "spd-say" when `which spd-say` (found through PATH) exits with 0, else
// nothing. Waits for `which` briefly (killed if it takes longer: nothing);
// its output goes to /dev/null.
std::optional<std::string> find_speech_backend();

// "tts_available": whether a back-end exists. Asked once per process; every
// later call gives the first answer.
bool tts_available();

// "tts_speak": cancels running speech (`spd-say -C`), then starts speaking
// the first 400 characters of `text`. The cancelling run is waited for only
// briefly; one still going then (a speech server that is starting) is
// watched by the main loop, and the speaking run starts when it has ended,
// unless a newer "tts_speak" or "tts_stop" came first. Only one cancelling
// run goes on at a time; one going on for 10 s is killed and its speech
// dropped. Gives nothing once the speaking run is started or waits for the
// cancel (also when the text is blank, in which case nothing is started),
// or the error text.
std::optional<std::string> tts_speak(std::string_view text, const std::optional<std::string>& lang,
                                     float rate);

// "tts_stop": cancels running speech (`spd-say -C`) when a back-end exists,
// and the speech that waits for a cancelling run. Its cancelling run is
// waited for as "tts_speak"'s is.
void tts_stop();

// The `spd-say -r` value for a page rate: 0.1..2.0 mapped onto -90..100 in
// 32-bit float arithmetic, rounded half away from zero. NaN counts as 1.0.
int speech_rate_arg(float rate);

// The first MAX_SPEECH_CHARS Unicode scalar values of a UTF-8 text.
std::string_view cut_speech_text(std::string_view text);

// Whether a UTF-8 text is empty or made only of Unicode white space.
bool is_blank_speech_text(std::string_view text);

// The `spd-say -l` value: the part of a language tag before its first '-' or
// '_' (possibly empty).
std::string speech_lang_arg(std::string_view lang);

// The speaking process's argument list, program name first:
// spd-say -r N [-l LANG] -- TEXT. `text` is used as given (already cut).
std::vector<std::string> speech_argv(std::string_view text, const std::optional<std::string>& lang,
                                     float rate);

}  // namespace korvo
