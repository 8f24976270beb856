#include "src/signin/commands.h"

#include <weburl/url.h>

#include <filesystem>
#include <future>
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

// The worker's result, or "worker" when it ended without one.
WorkerResult await_worker(std::future<WorkerResult>& worker) {
  try {
    return worker.get();
  } catch (...) {
    return WorkerResult::failed(WORKER_WORD);
  }
}

// Moves the call into a task on its runtime; the task's answer is sent once.
template <class Body>
void spawn_task(InvokeCall call, Body body) {
  auto task = std::make_shared<InvokeCall>(std::move(call));
  task->app.runtime().spawn([task, body] { task->answer(body(*task)); });
}

using BlockingWorker = WorkerResult (*)(const std::filesystem::path&, std::string);

// Mint and share: one shape, another argument key and worker.
InvokeAnswer exchange_for_record(InvokeCall& call, std::string_view key, BlockingWorker worker) {
  auto window = shell::arg_window(call);
  if (!window) return InvokeAnswer::err(window.error().message);
  auto secret = shell::arg_text(call, key);
  if (!secret) return InvokeAnswer::err(secret.error().message);
  if (!is_own_main_page(window->label(), call.document_url)) return reject(NOT_OWN_PAGE);
  if (!is_shared_signin_enabled()) return InvokeAnswer::ok(false);
  auto future = call.app.runtime().spawn_blocking(
      [dir = resolve_signin_dir(), text = std::move(*secret), worker]() mutable {
        return worker(dir, std::move(text));
      });
  return answer_of(await_worker(future));
}

InvokeAnswer forget_here(InvokeCall& call) {
  auto window = shell::arg_window(call);
  if (!window) return InvokeAnswer::err(window.error().message);
  if (!is_own_main_page(window->label(), call.document_url)) return reject(NOT_OWN_PAGE);
  const WorkerResult result = run_forget_worker(call.app.runtime());
  if (!result.ok()) return reject(result.word());
  // This shell's watcher must not act on the sign-out it made itself.
  last_seen_signout.exchange(read_signed_out_at(resolve_signin_dir()));
  log_line("forget: this app clears its cookies now");
  std::optional<std::string> panel;
  if (auto url = weburl::Url::parse(product::PANEL_URL)) panel = std::string(url->href());
  (void)clear_browsing_data_then_load(*window, std::move(panel));
  return InvokeAnswer::ok(result.value());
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

WorkerResult run_forget_worker(shell::AsyncRuntime& runtime) {
  if (!is_shared_signin_enabled()) return WorkerResult::done(false);
  auto future =
      runtime.spawn_blocking([dir = resolve_signin_dir()] { return forget_shared_record(dir); });
  return await_worker(future);
}

void spawn_signin_mint(InvokeCall call) {
  spawn_task(std::move(call),
             [](InvokeCall& c) { return exchange_for_record(c, "access", mint_shared_record); });
}

void spawn_signin_share(InvokeCall call) {
  spawn_task(std::move(call),
             [](InvokeCall& c) { return exchange_for_record(c, "ticket", adopt_sso_ticket); });
}

void spawn_signin_forget(InvokeCall call) {
  // Only the answer channel goes into the task; the rest of the call is released now.
  auto responder = std::make_shared<shell::Responder>(std::move(call.responder));
  shell::AppHandle app = call.app;
  { const InvokeCall released = std::move(call); }
  app.runtime().spawn(
      [responder, app] { responder->answer(answer_of(run_forget_worker(app.runtime()))); });
}

void spawn_signin_forget_here(InvokeCall call) { spawn_task(std::move(call), forget_here); }

}  // namespace korvo::signin
