/*
 * Sets the WebKit environment defaults and picks the address the main window starts from. A
 * failure to set a variable is fatal, but an argument that does not qualify just leaves the
 * built-in address in force.
 */
#include "src/main/startup/start_address.h"

#include <glib.h>
#include <weburl/url.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "product_config.h"
#include "shell/fatal.h"

namespace korvo {

void set_env_flag(std::string_view name) {
  std::string key(name);
  // c_str() would end at the NUL, and a shorter name would be set instead.
  if (key.find('\0') != std::string::npos) shell::fatal("environment variable name holds a NUL");
  if (::setenv(key.c_str(), "1", 1) != 0) {
    shell::fatal("failed to set environment variable " + key + ": " + std::strerror(errno));
  }
}

void apply_webkit_env_defaults() {
  for (std::string_view name : WEBKIT_ENV_DEFAULTS) {
    // A variable that is present, even with an empty value, keeps what the user gave it.
    if (std::getenv(std::string(name).c_str()) == nullptr) set_env_flag(name);
  }
}

std::string choose_start_address(const std::vector<std::string>& args) {
  std::string start(product::PANEL_URL);
  if (args.size() < 2) return start;
  const std::string& candidate = args[1];
  if (g_utf8_validate(candidate.data(), static_cast<gssize>(candidate.size()), nullptr) == FALSE) {
    return start;
  }
  auto given = weburl::Url::parse(candidate);
  auto panel = weburl::Url::parse(product::PANEL_URL);
  if (!given || !panel) return start;
  if (given->scheme() != "https" || !given->has_host()) return start;
  // The whole host name must match, so a subdomain of the panel's host falls back too.
  if (given->hostname() != panel->hostname()) return start;
  return candidate;
}

}  // namespace korvo
