// The app plugin: the application's identity as the shell was started with it.
#include <utility>

#include "shell/plugins/common.h"
#include "shell/plugins/event.h"
#include "shell/plugins/plugins.h"

namespace shell::plugins {

// Builds a table of commands that answer from the core's configuration, a version constant or a
// fixed value. The lambdas are moved into make_plugin, and those that need the configuration reach
// it through the call they are given, so none keeps a pointer to a core.
Plugin app_plugin() {
  // The spelled-out return type matters: without it the lambda would return a copy of the whole
  // AppConfig each time.
  auto config = [](const InvokeCall& call) -> const AppConfig& {
    return core_of(call).context.config;
  };
  // There are no application-level events, so listeners are only checked.
  auto listener = [](InvokeCall& call) -> Result<Json> {
    auto name = arg_text_view(call, "event");
    if (!name) return name.error();
    // A good name answers null, and nothing is stored.
    if (!is_valid_event_name(*name)) return Error{"invalid event name"};
    return Json(nullptr);
  };
  Commands commands;
  commands["version"] = [config](InvokeCall& call) -> Result<Json> {
    return Json(config(call).version);
  };
  commands["name"] = [config](InvokeCall& call) -> Result<Json> {
    return Json(config(call).product_name);
  };
  commands["shell_version"] = [](InvokeCall&) -> Result<Json> {
    return Json(std::string(SHELL_VERSION));
  };
  commands["identifier"] = [config](InvokeCall& call) -> Result<Json> {
    return Json(config(call).identifier);
  };
  commands["bundle_type"] = [](InvokeCall&) -> Result<Json> { return Json(nullptr); };
  commands["register_listener"] = listener;
  commands["remove_listener"] = listener;
  commands["supports_multiple_windows"] = [](InvokeCall&) -> Result<Json> { return Json(true); };
  return make_plugin("app", std::move(commands));
}

}  // namespace shell::plugins
