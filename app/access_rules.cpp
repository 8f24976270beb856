/*
 * Builds the tables that decide which page may call which command. The manifests come first: one
 * for the program's own commands, one for "core" and one for each plugin. The capability rows
 * follow, and each granted command gets the same list of origins and window globs. Own commands
 * get their rows directly, while plugin commands are reached through the "core" default set and
 * then the plugin's own default set. The manifests must therefore be complete before the plugin
 * rows are added.
 */
#include "app/access_rules.h"

#include <string>
#include <utility>
#include <vector>

#include "app/plugin_permissions.h"
#include "product_config.h"
#include "shell/fatal.h"

namespace korvo {

namespace {

std::vector<shell::Glob> window_globs() {
  std::vector<shell::Glob> globs;
  for (std::string_view pattern : ACCESS_WINDOW_GLOBS) {
    auto glob = shell::Glob::compile(pattern);
    // A bad pattern ends the program here. The dereference below relies on fatal not returning.
    if (!glob) shell::fatal("invalid window label pattern: " + glob.error().message);
    globs.push_back(*glob);
  }
  return globs;
}

shell::RemotePattern remote(std::string_view text) {
  auto pattern = weburl::compile_remote_pattern(text);
  if (!pattern) {
    shell::fatal("invalid remote pattern " + std::string(text) + ": " + pattern.error().reason);
  }
  return shell::RemotePattern{std::string(text), std::move(*pattern)};
}

// The four ways every command may be called: the shell's own pages, the
// application host, the sibling host and any sub-domain of the platform.
std::vector<shell::AccessEntry> command_entries() {
  std::string any_subdomain = "https://*." + std::string(product::PLATFORM_DOMAIN);
  const std::vector<shell::Glob> globs = window_globs();
  std::vector<shell::AccessEntry> entries;
  entries.push_back({shell::LocalContext{}, globs, {}, std::nullopt});
  entries.push_back({remote(product::PLATFORM_ORIGIN), globs, {}, std::nullopt});
  entries.push_back({remote(product::SIBLING_ORIGIN), globs, {}, std::nullopt});
  entries.push_back({remote(any_subdomain), globs, {}, std::nullopt});
  return entries;
}

// An allow and a deny permission for each command.
void add_command_permissions(shell::PermissionManifest& manifest, std::string_view command) {
  // korvo_app_ready yields allow-korvo-app-ready, with the command in commands_allowed, and
  // deny-korvo-app-ready, with it in commands_denied. Both lists keep the underscores, because
  // capability rows are keyed by the command's real name.
  for (std::string_view prefix : {"allow-", "deny-"}) {
    shell::Permission p;
    p.identifier = permission_identifier(prefix, command);
    (prefix == "allow-" ? p.commands_allowed : p.commands_denied).emplace_back(command);
    manifest.permissions.emplace(p.identifier, std::move(p));
  }
}

shell::PermissionManifest app_manifest() {
  shell::PermissionManifest manifest;
  for (std::string_view command : OWN_COMMANDS) add_command_permissions(manifest, command);
  return manifest;
}

// Commands in `others` get permissions too but stay out of the default set, and only that set
// leads to a capability row.
shell::PermissionManifest plugin_manifest(const PluginCommands& plugin) {
  shell::PermissionManifest manifest;
  shell::PermissionSet defaults{"default", "", {}};
  for (std::string_view command : plugin.defaults) {
    add_command_permissions(manifest, command);
    defaults.permissions.push_back(permission_identifier("allow-", command));
  }
  for (std::string_view command : plugin.others) add_command_permissions(manifest, command);
  manifest.default_set = std::move(defaults);
  return manifest;
}

// The rows that the "core" default set grants: each member "core:<plugin>:default"
// stands for that plugin's default set, whose permissions name the commands.
void add_plugin_rows(const shell::AccessRules& rules,
                     const std::vector<shell::AccessEntry>& entries, shell::CapabilitySet& set) {
  const shell::PermissionSet& core = *rules.manifests.at("core").default_set;
  for (const std::string& member : core.permissions) {
    // "core:window:default" is cut at its last colon to "core:window", the manifest's key. What
    // follows the first colon of that key, "window", then gives the prefix "plugin:window|".
    std::string manifest_key = member.substr(0, member.rfind(':'));
    // "plugin:<plugin>|", the start of each command row's key.
    std::string prefix = "plugin:";
    prefix += manifest_key.substr(manifest_key.find(':') + 1);
    prefix += '|';
    const shell::PermissionManifest& manifest = rules.manifests.at(manifest_key);
    for (const std::string& id : manifest.default_set->permissions) {
      const shell::Permission& permission = manifest.permissions.at(id);
      for (const std::string& command : permission.commands_allowed) {
        set.allowed.emplace(prefix + command, entries);
      }
      // plugin_manifest puts only "allow-" identifiers into a default set, so for those sets this
      // loop adds nothing.
      for (const std::string& command : permission.commands_denied) {
        set.denied.emplace(prefix + command, entries);
      }
    }
  }
}

shell::PermissionManifest core_manifest() {
  shell::PermissionManifest manifest;
  manifest.default_set = shell::PermissionSet{
      "default", "",
      std::vector<std::string>(CORE_DEFAULT_MEMBERS.begin(), CORE_DEFAULT_MEMBERS.end())};
  return manifest;
}

}  // namespace

// Only the command is rewritten, not the prefix. The command can't be recovered from the result,
// as a hyphen may stand for either character, so code that needs the name must read it from the
// permission's lists.
std::string permission_identifier(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  for (char c : command) id += c == '_' ? '-' : c;
  return id;
}

shell::AccessRules build_access_rules() {
  shell::AccessRules rules;
  rules.manifests.emplace("__app-acl__", app_manifest());
  rules.manifests.emplace("core", core_manifest());
  for (const PluginCommands& plugin : plugin_commands()) {
    rules.manifests.emplace(std::string(plugin.manifest), plugin_manifest(plugin));
  }

  // The globs and patterns are compiled once; every key holds its own copy of
  // the entries, whose compiled expressions are immutable and shared.
  const std::vector<shell::AccessEntry> entries = command_entries();
  // Own commands are keyed by their bare name, such as "tts_stop", unlike plugin rows such as
  // "plugin:window|title".
  for (std::string_view command : OWN_COMMANDS) {
    rules.capabilities.allowed.emplace(std::string(command), entries);
  }
  add_plugin_rows(rules, entries, rules.capabilities);
  rules.capabilities.app_manifest = rules.manifests.contains("__app-acl__");
  return rules;
}

}  // namespace korvo
