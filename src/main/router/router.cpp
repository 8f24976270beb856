#include "src/main/router/router.h"

#include <memory>
#include <string_view>
#include <utility>

#include "src/main/page_check/page_check.h"
#include "src/main/speech/speech.h"
#include "src/main/window_control/window_control.h"

namespace korvo {

namespace {

using shell::InvokeAnswer;
using shell::InvokeCall;

// Moves the call into a task on the asynchronous runtime; the task answers it.
template <class Body>
void spawn_task(InvokeCall call, Body body) {
  auto task = std::make_shared<InvokeCall>(std::move(call));
  task->app.runtime().spawn([task, body] { task->answer(body(*task)); });
}

InvokeAnswer window_ctl_task(const InvokeCall& call) {
  auto window = shell::arg_window(call);
  if (!window) return InvokeAnswer::err(window.error().message);
  auto op = shell::arg_text(call, "op");
  if (!op) return InvokeAnswer::err(op.error().message);
  auto width = shell::arg_optional_number(call, "width");
  if (!width) return InvokeAnswer::err(width.error().message);
  auto height = shell::arg_optional_number(call, "height");
  if (!height) return InvokeAnswer::err(height.error().message);
  return window_ctl(*window, *op, *width, *height);
}

InvokeAnswer tts_speak_command(const InvokeCall& call) {
  auto text = shell::arg_text(call, "text");
  if (!text) return InvokeAnswer::err(text.error().message);
  auto lang = shell::arg_optional_text(call, "lang");
  if (!lang) return InvokeAnswer::err(lang.error().message);
  auto rate = shell::arg_speech_rate(call, "rate");
  if (!rate) return InvokeAnswer::err(rate.error().message);
  if (auto failure = tts_speak(*text, *lang, *rate)) return InvokeAnswer::err(*failure);
  return InvokeAnswer::ok();
}

template <class Body>
InvokeAnswer with_window(const InvokeCall& call, Body body) {
  auto window = shell::arg_window(call);
  if (!window) return InvokeAnswer::err(window.error().message);
  return body(*window);
}

}  // namespace

bool dispatch_command(InvokeCall call) {
  const std::string_view name = call.command;
  if (name == "tts_stop") {
    tts_stop();
    call.answer(InvokeAnswer::ok());
  } else if (name == "tts_speak") {
    call.answer(tts_speak_command(call));
  } else if (name == "tts_available") {
    call.answer(InvokeAnswer::ok(tts_available()));
  } else if (name == "korvo_gate_open" || name == "korvo_gate_show") {
    call.answer(with_window(call, gate_open));
  } else if (name == "korvo_app_ready") {
    call.answer(with_window(call, app_ready));
  } else if (name == "korvo_window_ctl") {
    spawn_task(std::move(call), window_ctl_task);
  } else {
    return false;
  }
  return true;
}

bool call_dispatch_command(InvokeCall call) { return dispatch_command(std::move(call)); }

}  // namespace korvo
