/*
 * Matches a call's command name against a fixed list and runs the matching body, which either
 * answers before dispatch_command returns or takes over the call and answers from a task. Small
 * adapters in between read the named arguments, answer with the first reading error, and hand
 * plain values to the window, update and speech functions. The update commands share one download
 * state, fetched from the application.
 */
#include "src/main/router/router.h"

#include <memory>
#include <string_view>
#include <utility>

#include "src/main/further_windows/further_windows.h"
#include "src/main/page_check/page_check.h"
#include "src/main/speech/speech.h"
#include "src/main/update/update.h"
#include "src/main/window_control/window_control.h"
#include "src/signin/commands.h"

namespace korvo {

namespace {

using shell::InvokeAnswer;
using shell::InvokeCall;

// Moves the call into a task on the asynchronous runtime; the task answers it.
template <class Body>
void spawn_task(InvokeCall call, Body body) {
  // The caller's frame may be gone when the task runs, so the call moves to the heap. Copies of
  // the closure share that one call, which lives until the last copy is destroyed.
  auto task = std::make_shared<InvokeCall>(std::move(call));
  task->app.runtime().spawn([task, body] { task->answer(body(*task)); });
}

// For the optional sizes the test asks whether reading failed, not whether a value was given; the
// inner value is handed on as it was read.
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

// Fills the request field by field and returns at the first unreadable argument, so open_window
// runs only once all have been read. If both width and title are bad, the answer carries the
// width's error.
InvokeAnswer open_window_task(const InvokeCall& call) {
  FurtherWindowRequest request;
  auto url = shell::arg_text(call, "url");
  if (!url) return InvokeAnswer::err(url.error().message);
  request.url = std::move(*url);
  auto width = shell::arg_optional_number(call, "width");
  if (!width) return InvokeAnswer::err(width.error().message);
  request.width = *width;
  auto height = shell::arg_optional_number(call, "height");
  if (!height) return InvokeAnswer::err(height.error().message);
  request.height = *height;
  auto label = shell::arg_optional_text(call, "label");
  if (!label) return InvokeAnswer::err(label.error().message);
  request.label = std::move(*label);
  auto title = shell::arg_optional_text(call, "title");
  if (!title) return InvokeAnswer::err(title.error().message);
  request.title = std::move(*title);
  return open_window(call.app, request);
}

InvokeAnswer open_app_window_command(const InvokeCall& call) {
  auto url = shell::arg_text(call, "url");
  if (!url) return InvokeAnswer::err(url.error().message);
  return open_app_window(*url);
}

// The managed download state is registered by the setup step before any page runs.
DownloadState& download_slot(const InvokeCall& call) { return *call.app.state<DownloadState>(); }

InvokeAnswer update_begin_command(const InvokeCall& call) {
  DownloadState& slot = download_slot(call);
  auto filename = shell::arg_text(call, "filename");
  if (!filename) return InvokeAnswer::err(filename.error().message);
  auto total = shell::arg_optional_count(call, "total");
  if (!total) return InvokeAnswer::err(total.error().message);
  return update_begin(slot, *filename, *total);
}

InvokeAnswer update_chunk_command(const InvokeCall& call) {
  DownloadState& slot = download_slot(call);
  auto data = shell::arg_text_view(call, "data");
  if (!data) return InvokeAnswer::err(data.error().message);
  return update_chunk(call.app, slot, *data);
}

InvokeAnswer tts_speak_command(const InvokeCall& call) {
  auto text = shell::arg_text(call, "text");
  if (!text) return InvokeAnswer::err(text.error().message);
  auto lang = shell::arg_optional_text(call, "lang");
  if (!lang) return InvokeAnswer::err(lang.error().message);
  auto rate = shell::arg_speech_rate(call, "rate");
  if (!rate) return InvokeAnswer::err(rate.error().message);
  // A value here is an error text. Nothing means accepted, not spoken: blank text and speech still
  // waiting for a cancelling run are answered ok too.
  if (auto failure = tts_speak(*text, *lang, *rate)) return InvokeAnswer::err(*failure);
  return InvokeAnswer::ok();
}

// Runs the body before returning, so a lambda passed here can hold references to the call. If the
// window cannot be read, the body does not run.
template <class Body>
InvokeAnswer with_window(const InvokeCall& call, Body body) {
  auto window = shell::arg_window(call);
  if (!window) return InvokeAnswer::err(window.error().message);
  return body(*window);
}

}  // namespace

bool dispatch_command(InvokeCall call) {
  // This may view memory owned by `call`, so it is not read again once a branch has moved the call
  // away.
  const std::string_view name = call.command;
  // Speech state belongs to the main thread, so the speech commands run directly here and not
  // through spawn_task.
  if (name == "tts_stop") {
    tts_stop();
    call.answer(InvokeAnswer::ok());
  } else if (name == "tts_speak") {
    call.answer(tts_speak_command(call));
  } else if (name == "tts_available") {
    call.answer(InvokeAnswer::ok(tts_available()));
  } else if (name == "korvo_gate_open" || name == "korvo_gate_show") {
    call.answer(
        with_window(call, [&](const shell::Window& w) { return gate_open(w, call.document_url); }));
  } else if (name == "korvo_app_ready") {
    call.answer(
        with_window(call, [&](const shell::Window& w) { return app_ready(w, call.document_url); }));
  } else if (name == "korvo_window_ctl") {
    spawn_task(std::move(call), window_ctl_task);
  } else if (name == "korvo_open_window") {
    spawn_task(std::move(call), open_window_task);
  } else if (name == "korvo_open_app_window") {
    call.answer(open_app_window_command(call));
  } else if (name == "korvo_update_begin") {
    call.answer(update_begin_command(call));
  } else if (name == "korvo_update_chunk") {
    call.answer(update_chunk_command(call));
  } else if (name == "korvo_update_install") {
    call.answer(update_install(call.app, download_slot(call)));
  } else if (name == "korvo_signin_state") {
    call.answer(signin::korvo_signin_state(call));
  } else if (name == "korvo_signin_mint") {
    // The sign-in function takes the whole call, so nothing here may answer it afterwards; the
    // same holds for the three branches below.
    signin::spawn_signin_mint(std::move(call));
  } else if (name == "korvo_signin_share") {
    signin::spawn_signin_share(std::move(call));
  } else if (name == "korvo_signin_forget") {
    signin::spawn_signin_forget(std::move(call));
  } else if (name == "korvo_signin_forget_here") {
    signin::spawn_signin_forget_here(std::move(call));
  } else {
    // Reached with the call neither answered nor moved.
    return false;
  }
  return true;
}

}  // namespace korvo
