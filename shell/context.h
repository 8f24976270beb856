// Everything the webview shell is started with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/acl.h"
#include "shell/assets.h"

namespace shell {

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  // When on, the GTK application gets `identifier` as its application id and a
  // second process hands over to the first one.
  bool identifier_as_desktop_app_id = false;
  // When on, the shell adds its global API script to its pages.
  bool global_script_object = false;
  // Folder of the local front end, relative to the configuration's folder.
  std::string frontend_dist;
};

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre;
  std::string build;

  static std::optional<SemVer> parse(std::string_view text);
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string build_package_name;
};

// Straight-alpha RGBA pixels, rows top to bottom.
struct Icon {
  std::string_view rgba;
  int width = 0;
  int height = 0;
};

struct AppContext {
  AppConfig config;
  EmbeddedAssets assets;
  Icon default_window_icon;
  std::optional<Icon> app_icon;
  PackageInfo package_info;
  AccessRules access;
  std::vector<std::string_view> global_scripts;
};

}  // namespace shell
