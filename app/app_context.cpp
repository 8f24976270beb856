/*
 * Fills the shell's configuration and package record from the product constants, then joins them
 * with the caller's assets, the window icon, the access rules and the shell's global script into
 * one context.
 */
#include "app/app_context.h"

#include <string>
#include <utility>

#include "app/access_rules.h"
#include "product_config.h"
#include "shell/fatal.h"
#include "shell/global_script.h"

namespace korvo {

shell::EmbeddedAssets embedded_assets() {
  return shell::EmbeddedAssets({{"/index.html", PLACEHOLDER_PAGE_BR}});
}

shell::AppContext build_app_context(shell::EmbeddedAssets assets) {
  shell::AppConfig config;
  config.product_name = PRODUCT_NAME;
  config.version = VERSION;
  config.identifier = product::APP_IDENTIFIER;
  config.identifier_as_desktop_app_id = false;
  config.global_script_object = true;
  config.frontend_dist = FRONTEND_DIST;

  // The configuration keeps the version as text, but the package record needs it parsed. Checking
  // here means *version is read only when it holds a value.
  auto version = shell::SemVer::parse(VERSION);
  if (!version) shell::fatal("the built-in version is not a semantic version");
  shell::PackageInfo package{std::string(PRODUCT_NAME), *version, std::string(AUTHORS),
                             std::string(DESCRIPTION), std::string(BUILD_PACKAGE_NAME)};

  return shell::AppContext{
      std::move(config),
      std::move(assets),
      shell::Icon{DEFAULT_WINDOW_ICON, DEFAULT_WINDOW_ICON_SIZE, DEFAULT_WINDOW_ICON_SIZE},
      std::nullopt,
      std::move(package),
      build_access_rules(),
      {shell::SHELL_GLOBAL_SCRIPT},
  };
}

}  // namespace korvo
