// The asynchronous runtime: a pool of worker threads for command tasks and a
// separate, larger pool for blocking work, both started on first use.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

namespace shell {

class ThreadPool {
 public:
  // Threads are started as work arrives, up to `max_threads`; an idle thread
  // ends after `keep_alive`.
  ThreadPool(std::string name, size_t max_threads, std::chrono::milliseconds keep_alive);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  ~ThreadPool();

  void submit(std::function<void()> task);

 private:
  struct State;
  static void worker_loop(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

class AsyncRuntime {
 public:
  AsyncRuntime();

  // Runs a task on a worker; its handle is not kept.
  void spawn(std::function<void()> task) { workers_.submit(std::move(task)); }

  // Runs blocking work on the blocking pool; the future gives its result.
  template <class F>
  auto spawn_blocking(F&& fn) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto result = task->get_future();
    blocking_.submit([task] { (*task)(); });
    return result;
  }

 private:
  ThreadPool workers_;
  ThreadPool blocking_;
};

}  // namespace shell
