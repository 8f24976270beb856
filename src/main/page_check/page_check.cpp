/*
 * Both commands put the window's label and the caller's address through one check first; gate_open
 * then shows the window, while app_ready only reports the result.
 */
#include "src/main/page_check/page_check.h"

#include <weburl/url.h>

#include "product_config.h"

namespace korvo {

bool is_own_main_page(std::string_view label, std::string_view address) {
  auto panel = weburl::Url::parse(product::PANEL_URL);
  // With no parsed panel URL there is no host to compare with, so every caller is refused.
  if (!panel) return false;
  auto current = weburl::Url::parse(address);
  if (!current) return false;
  if (current->scheme() != "https") return false;
  if (current->hostname() != panel->hostname()) return false;
  return label == "main";
}

shell::InvokeAnswer gate_open(const shell::Window& window, std::string_view caller) {
  if (!is_own_main_page(window.label(), caller)) {
    return shell::InvokeAnswer::err("gate: not the application's own page");
  }
  return shell::InvokeAnswer::from(window.show());
}

shell::InvokeAnswer app_ready(const shell::Window& window, std::string_view caller) {
  if (!is_own_main_page(window.label(), caller)) {
    return shell::InvokeAnswer::err("ready: not the application's own page");
  }
  return shell::InvokeAnswer::ok();
}

}  // namespace korvo
