#include "app/access_rules.h"

#include <string>
#include <utility>
#include <vector>

#include "product_config.h"
#include "shell/fatal.h"

namespace korvo {

namespace {

std::vector<shell::Glob> window_globs() {
  std::vector<shell::Glob> globs;
  for (std::string_view pattern : ACCESS_WINDOW_GLOBS) {
    auto glob = shell::Glob::compile(pattern);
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
  std::vector<shell::AccessEntry> entries;
  entries.push_back({shell::LocalContext{}, window_globs(), {}, std::nullopt});
  entries.push_back({remote(product::PLATFORM_ORIGIN), window_globs(), {}, std::nullopt});
  entries.push_back({remote(product::SIBLING_ORIGIN), window_globs(), {}, std::nullopt});
  entries.push_back({remote(any_subdomain), window_globs(), {}, std::nullopt});
  return entries;
}

shell::PermissionManifest app_manifest() {
  shell::PermissionManifest manifest;
  for (std::string_view command : OWN_COMMANDS) {
    for (std::string_view prefix : {"allow-", "deny-"}) {
      shell::Permission p;
      p.identifier = permission_identifier(prefix, command);
      (prefix == "allow-" ? p.commands_allowed : p.commands_denied).emplace_back(command);
      manifest.permissions.emplace(p.identifier, std::move(p));
    }
  }
  return manifest;
}

shell::PermissionManifest core_manifest() {
  shell::PermissionManifest manifest;
  manifest.default_set = shell::PermissionSet{
      "default", "",
      std::vector<std::string>(CORE_DEFAULT_MEMBERS.begin(), CORE_DEFAULT_MEMBERS.end())};
  return manifest;
}

}  // namespace

std::string permission_identifier(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  for (char c : command) id += c == '_' ? '-' : c;
  return id;
}

shell::AccessRules build_access_rules() {
  shell::AccessRules rules;
  rules.manifests.emplace("__app-acl__", app_manifest());
  rules.manifests.emplace("core", core_manifest());

  // Every key holds its own copies of the compiled entries.
  for (std::string_view command : OWN_COMMANDS) {
    rules.capabilities.allowed.emplace(std::string(command), command_entries());
  }
  rules.capabilities.app_manifest = rules.manifests.contains("__app-acl__");
  return rules;
}

}  // namespace korvo
