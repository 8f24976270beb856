// The webview shell: its builder, its run and the application handle that
// commands and the setup hook use.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "shell/async.h"
#include "shell/context.h"
#include "shell/result.h"
#include "shell/window.h"

namespace shell {

// Shared by every handle of one run.
struct Core;

// The application handle: cheap to copy and usable from any thread.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  // Creates a window and its webview on the main thread; fails when the label
  // is taken.
  Result<Window> build_window(WindowConfig config) const;
  std::optional<Window> get_window(std::string_view label) const;

  // Registers a T made from `args` as the managed state of its type; a second
  // value of the same type is dropped and false returned.
  template <class T, class... Args>
  bool manage(Args&&... args) const {
    return manage_erased(typeid(T), std::make_shared<T>(std::forward<Args>(args)...));
  }
  // The managed state of type T, or null when none was registered.
  template <class T>
  T* state() const {
    return static_cast<T*>(state_erased(typeid(T)));
  }

  // Asks the event loop to end the run with `code`; false when the loop is
  // already gone.
  bool request_exit(int code) const;

  // Sends `event` with `payload`, a JSON text, to every page that listens for it.
  Result<void> emit(std::string_view event, std::string payload) const;

  // The asynchronous runtime, started on first use.
  AsyncRuntime& runtime() const;

  const AppContext& context() const;
  const std::shared_ptr<Core>& core() const { return core_; }

 private:
  bool manage_erased(std::type_index type, std::shared_ptr<void> value) const;
  void* state_erased(std::type_index type) const;

  std::shared_ptr<Core> core_;
};

using SetupHook = std::function<Result<void>(AppHandle&)>;
struct InvokeCall;
using InvokeHandler = std::function<bool(InvokeCall&&)>;

class Runtime;

class Builder {
 public:
  // The program's one command handler.
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupHook hook);
  // Initialises GTK and the web context. Fails without a display.
  Result<Runtime> build(AppContext context);

 private:
  SetupHook setup_;
  InvokeHandler invoke_handler_;
};

class Runtime {
 public:
  // Runs the event loop on the calling (main) thread; the setup hook runs
  // once when it is ready. Returns the exit code.
  int run();

  AppHandle handle() const { return AppHandle(core_); }

 private:
  friend class Builder;
  explicit Runtime(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  std::shared_ptr<Core> core_;
};

}  // namespace shell
