// Process entry of the construction panel's desktop shell.
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_context.h"
#include "shell/app.h"
#include "shell/fatal.h"
#include "src/main/router/router.h"
#include "src/main/startup/locale.h"
#include "src/main/startup/setup.h"
#include "src/main/startup/start_address.h"
#include "src/signin/cli_modes.h"

namespace {

constexpr size_t CONTEXT_THREAD_STACK = size_t{8} * 1024 * 1024;

struct ContextSlot {
  std::optional<shell::EmbeddedAssets> assets;
  std::optional<shell::AppContext> context;
};

void context_thread_main(ContextSlot& slot) {
  slot.context = korvo::build_app_context(std::move(*slot.assets));
}

void* start_context_thread(void* data) {
  pthread_setname_np(pthread_self(), "gen-app-context");
  context_thread_main(*static_cast<ContextSlot*>(data));
  return nullptr;
}

// Builds the application context on a thread with a large stack and waits for it.
shell::AppContext build_context_on_thread() {
  ContextSlot slot;
  slot.assets = korvo::embedded_assets();
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, CONTEXT_THREAD_STACK);
  pthread_t thread;
  int err = pthread_create(&thread, &attr, start_context_thread, &slot);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    shell::fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(err));
  }
  pthread_join(thread, nullptr);
  return std::move(*slot.context);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  korvo::signin::run_cli_modes(args);
  korvo::apply_webkit_env_defaults();
  std::string start_address = korvo::choose_start_address(args);
  std::string title = korvo::window_title_for_locale();

  shell::Builder builder;
  builder.invoke_handler(
      [](shell::InvokeCall&& call) { return korvo::dispatch_command(std::move(call)); });
  builder.setup(
      [title = std::move(title), start = std::move(start_address)](shell::AppHandle& app) mutable {
        return korvo::setup_main_window(app, std::move(title), std::move(start));
      });

  auto runtime = builder.build(build_context_on_thread());
  if (!runtime) shell::fatal("error while running korvo desktop shell: " + runtime.error().message);
  std::exit(runtime->run());
}
