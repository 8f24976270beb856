#include "src/signin/commands.h"

#include <weburl/url.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "product_config.h"
#include "shared_signin/config.h"
#include "shared_signin/directory.h"
#include "shared_signin/record.h"
#include "src/main/page_check/page_check.h"
#include "src/signin/browsing_data.h"
#include "src/signin/log.h"
#include "src/signin/switch.h"
#include "src/signin/watcher.h"

namespace korvo::signin {

namespace {

using shell::InvokeAnswer;
using shell::InvokeCall;

constexpr std::string_view NOT_OWN_PAGE = "no";

InvokeAnswer reject(std::string_view word) { return InvokeAnswer::err(std::string(word)); }

InvokeAnswer answer_of(const WorkerResult& result) {
  return result.ok() ? InvokeAnswer::ok(result.value()) : reject(result.word());
}

// Hands a task's answer on; called once.
using Answer = std::function<void(const InvokeAnswer&)>;

// Runs `work` on the blocking pool, then `then` on the same thread with its
// result, or with "worker" when it ended without one.
template <class Work>
void on_blocking_pool(shell::AsyncRuntime& runtime, Work work,
                      std::function<void(const WorkerResult&)> then) {
  (void)runtime.spawn_blocking([work = std::move(work), then = std::move(then)]() mutable {
    std::optional<WorkerResult> result;
    try {
      result.emplace(work());
    } catch (...) {
      result.emplace(WorkerResult::failed(WORKER_WORD));
    }
    then(*result);
  });
}

// Moves the call into a task on its runtime; the body hands on the answer,
// which is sent once.
template <class Body>
void spawn_task(InvokeCall call, Body body) {
  auto task = std::make_shared<InvokeCall>(std::move(call));
  task->app.runtime().spawn(
      [task, body] { body(*task, [task](const InvokeAnswer& answer) { task->answer(answer); }); });
}

using BlockingWorker = WorkerResult (*)(const std::filesystem::path&, std::string);

// Mint and share: one shape, another argument key and worker.
void exchange_for_record(InvokeCall& call, std::string_view key, BlockingWorker worker,
                         const Answer& answer) {
  auto window = shell::arg_window(call);
  if (!window) return answer(InvokeAnswer::err(window.error().message));
  auto secret = shell::arg_text(call, key);
  if (!secret) return answer(InvokeAnswer::err(secret.error().message));
  if (!is_own_main_page(window->label(), call.document_url)) return answer(reject(NOT_OWN_PAGE));
  if (!is_shared_signin_enabled()) return answer(InvokeAnswer::ok(false));
  on_blocking_pool(
      call.app.runtime(),
      [dir = resolve_signin_dir(), text = std::move(*secret), worker]() mutable {
        return worker(dir, std::move(text));
      },
      [answer](const WorkerResult& result) { answer(answer_of(result)); });
}

void forget_here(InvokeCall& call, const Answer& answer) {
  auto window = shell::arg_window(call);
  if (!window) return answer(InvokeAnswer::err(window.error().message));
  if (!is_own_main_page(window->label(), call.document_url)) return answer(reject(NOT_OWN_PAGE));
  run_forget_worker(call.app.runtime(), [window = *window, answer](const WorkerResult& result) {
    if (!result.ok()) return answer(reject(result.word()));
    // This shell's watcher must not act on the sign-out it made itself.
    last_seen_signout.exchange(read_signed_out_at(resolve_signin_dir()));
    log_line("forget: this app clears its cookies now");
    std::optional<std::string> panel;
    if (auto url = weburl::Url::parse(product::PANEL_URL)) panel = std::string(url->href());
    clear_browsing_data_then_load(window, std::move(panel), [answer, value = result.value()](bool) {
      answer(InvokeAnswer::ok(value));
    });
  });
}

}  // namespace

InvokeAnswer korvo_signin_state(const InvokeCall& call) {
  auto window = shell::arg_window(call);
  if (!window) return InvokeAnswer::err(window.error().message);
  if (!is_own_main_page(window->label(), call.document_url)) return reject(NOT_OWN_PAGE);
  bool signed_in = false;
  if (is_shared_signin_enabled()) {
    const SharedSigninConfig config = make_shared_signin_config(resolve_signin_dir());
    auto record = read_shared_record(config);
    signed_in = record && record.value().has_value();
  }
  return InvokeAnswer::ok(
      shell::Json::parse(std::string("{\"signed_in\":") + (signed_in ? "true" : "false") + "}"));
}

void run_forget_worker(shell::AsyncRuntime& runtime,
                       std::function<void(const WorkerResult&)> then) {
  if (!is_shared_signin_enabled()) return then(WorkerResult::done(false));
  on_blocking_pool(
      runtime, [dir = resolve_signin_dir()] { return forget_shared_record(dir); }, std::move(then));
}

void spawn_signin_mint(InvokeCall call) {
  spawn_task(std::move(call), [](InvokeCall& c, const Answer& answer) {
    exchange_for_record(c, "access", mint_shared_record, answer);
  });
}

void spawn_signin_share(InvokeCall call) {
  spawn_task(std::move(call), [](InvokeCall& c, const Answer& answer) {
    exchange_for_record(c, "ticket", adopt_sso_ticket, answer);
  });
}

void spawn_signin_forget(InvokeCall call) {
  // Only the answer channel goes into the task; the rest of the call is released now.
  auto responder = std::make_shared<shell::Responder>(std::move(call.responder));
  shell::AppHandle app = call.app;
  { const InvokeCall released = std::move(call); }
  app.runtime().spawn([responder, app] {
    run_forget_worker(app.runtime(), [responder](const WorkerResult& result) {
      responder->answer(answer_of(result));
    });
  });
}

void spawn_signin_forget_here(InvokeCall call) { spawn_task(std::move(call), forget_here); }

}  // namespace korvo::signin
