/*
 * Runs queued tasks on detached threads that are started on demand and end after idling. submit
 * and worker_loop meet only in the shared State.
 */
#include "shell/async.h"

#include <pthread.h>

#include <algorithm>
#include <thread>

#include "shell/fatal.h"

namespace shell {

// The mutex guards the queue, both counts and stopping; the other settings are fixed before the
// first thread starts.
struct ThreadPool::State {
  std::string name;
  size_t max_threads;
  std::chrono::milliseconds keep_alive;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  size_t threads = 0;
  size_t idle = 0;
  bool stopping = false;
};

ThreadPool::ThreadPool(std::string name, size_t max_threads, std::chrono::milliseconds keep_alive)
    : state_(std::make_shared<State>()) {
  state_->name = std::move(name);
  state_->max_threads = std::max<size_t>(1, max_threads);
  state_->keep_alive = keep_alive;
}

ThreadPool::~ThreadPool() {
  // Does not wait for the workers. They share ownership of State and leave only when the queue is
  // empty, so queued tasks still run.
  std::lock_guard lock(state_->mutex);
  state_->stopping = true;
  state_->wake.notify_all();
}

void ThreadPool::submit(std::function<void()> task) {
  std::unique_lock lock(state_->mutex);
  state_->queue.push_back(std::move(task));
  // The queue already includes the new task: with two idle threads, a second waiting task wakes
  // one, while a third needs a new thread.
  if (state_->queue.size() <= state_->idle) {  // an idle thread is free for it
    state_->wake.notify_one();
    return;
  }
  if (state_->threads >= state_->max_threads) return;  // a busy thread takes it later
  // Counted under the lock, so concurrent callers cannot exceed the limit.
  ++state_->threads;
  lock.unlock();
  try {
    std::thread([state = state_] { worker_loop(state); }).detach();
  } catch (const std::system_error& e) {
    fatal(std::string("failed to spawn thread: ") + e.what());
  }
}

void ThreadPool::worker_loop(const std::shared_ptr<State>& state) {
  // Linux refuses thread names longer than 15 characters.
  pthread_setname_np(pthread_self(), state->name.substr(0, 15).c_str());
  std::unique_lock lock(state->mutex);
  for (;;) {
    if (state->queue.empty()) {
      ++state->idle;
      bool woken = state->wake.wait_for(lock, state->keep_alive,
                                        [&] { return !state->queue.empty() || state->stopping; });
      --state->idle;
      if (!woken || state->queue.empty()) {
        --state->threads;
        return;
      }
    }
    std::function<void()> task = std::move(state->queue.front());
    state->queue.pop_front();
    // Released so that other workers can go on and the task itself may call submit.
    lock.unlock();
    task();
    lock.lock();
  }
}

// hardware_concurrency may report 0, hence the minimum of two.
AsyncRuntime::AsyncRuntime()
    : workers_("korvo-worker", std::max(2U, std::thread::hardware_concurrency()),
               std::chrono::seconds(10)),
      blocking_("korvo-blocking", 512, std::chrono::seconds(10)) {}

}  // namespace shell
