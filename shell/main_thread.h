// Running work on the main thread, where GTK and WebKit live.
#pragma once

#include <functional>
#include <future>
#include <type_traits>
#include <utility>

namespace shell {

// True on the thread that runs the desktop event loop.
bool on_main_thread();

// Queues `fn` to run on the main thread; returns at once.
void post_to_main(std::function<void()> fn);

// Runs `fn` on the main thread and returns its result: directly when called
// there, otherwise by posting it and waiting.
template <class F>
auto call_on_main(F&& fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (on_main_thread()) return fn();
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
  auto result = task->get_future();
  post_to_main([task] { (*task)(); });
  return result.get();
}

}  // namespace shell
