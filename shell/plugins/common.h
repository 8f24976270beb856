// What the built-in plugins share: their command tables, argument readers and
// the window a call is about. Internal to the plugins.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core.h"
#include "shell/invoke.h"

namespace shell::plugins {

// A command's body: its JSON answer, or an error text.
using Command = std::function<Result<Json>(InvokeCall& call)>;
using Commands = std::map<std::string, Command, std::less<>>;

// A plugin that answers exactly the commands of `commands`, each at once.
Plugin make_plugin(std::string name, Commands commands);

Result<std::optional<bool>> arg_optional_bool(const InvokeCall& call, std::string_view key);
Result<bool> arg_bool(const InvokeCall& call, std::string_view key);
Result<double> arg_number(const InvokeCall& call, std::string_view key);
Result<uint64_t> arg_count(const InvokeCall& call, std::string_view key);
// A resource id: an integer from 1 to 2^32 - 1.
Result<uint32_t> arg_rid(const InvokeCall& call, std::string_view key = "rid");

Core& core_of(const InvokeCall& call);
// The calling webview's window label; empty when the caller has none.
std::string caller_label(const InvokeCall& call);
// The optional "label" argument, else the caller's label.
Result<std::string> target_label(const InvokeCall& call);
// The window named by target_label.
Result<WindowRecord*> target_window(const InvokeCall& call);

struct ResourceTable;

Plugin path_plugin();
Plugin event_plugin();
Plugin window_plugin();
Plugin webview_plugin();
Plugin app_plugin();
Plugin resources_plugin(const std::shared_ptr<ResourceTable>& table);
Plugin image_plugin(const std::shared_ptr<ResourceTable>& table);
Plugin menu_plugin(std::shared_ptr<ResourceTable> table);

}  // namespace shell::plugins
