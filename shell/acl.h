// Access control of command calls: permission manifests and the resolved
// capability set that every call is checked against.
#pragma once

#include <weburl/url.h>
#include <weburl/urlpattern.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/result.h"

namespace shell {

struct Permission {
  std::optional<uint64_t> version;
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission, std::less<>> permissions;
  std::map<std::string, PermissionSet, std::less<>> permission_sets;
};

// A shell-style label pattern: `*` any run, `?` one character, `[...]` a
// class (`!` or `^` negates, `a-z` ranges). Case-sensitive, whole label.
class Glob {
 public:
  static Result<Glob> compile(std::string_view pattern);
  bool matches(std::string_view label) const;
  const std::string& source() const { return source_; }

 private:
  std::string source_;
};

struct LocalContext {};
struct RemotePattern {
  std::string source;
  weburl::UrlPattern pattern;
};
using AccessContext = std::variant<LocalContext, RemotePattern>;

struct AccessEntry {
  AccessContext context;
  std::vector<Glob> windows;
  std::vector<Glob> webviews;
  std::optional<uint64_t> scope_id;
};

// Where a call comes from: a page the shell served itself, or a remote page.
struct CallOrigin {
  struct Local {};
  struct Remote {
    weburl::Url url;
  };
  std::variant<Local, Remote> kind;
};

struct CapabilitySet {
  using Entries = std::map<std::string, std::vector<AccessEntry>, std::less<>>;
  Entries allowed;
  Entries denied;
  bool app_manifest = false;  // the manifests hold the program's own one
};

// The program's access rules: manifests by key and the resolved set.
struct AccessRules {
  std::map<std::string, PermissionManifest, std::less<>> manifests;
  CapabilitySet capabilities;
};

// The entries granting the call, in set order; none when it is refused.
std::optional<std::vector<const AccessEntry*>> check_command_access(const CapabilitySet& set,
                                                                    std::string_view key,
                                                                    std::string_view window_label,
                                                                    std::string_view webview_label,
                                                                    const CallOrigin& origin);

}  // namespace shell
