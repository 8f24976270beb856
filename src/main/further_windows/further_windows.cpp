#include "src/main/further_windows/further_windows.h"

#include <unistd.h>
#include <weburl/url.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "product_config.h"
#include "src/main/process/process.h"
#include "src/main/startup/init_script.h"
#include "src/main/window_control/window_control.h"

namespace korvo {

namespace {

struct AddressTexts {
  const char* no_panel;
  const char* bad_address;
  const char* foreign_host;
};

constexpr AddressTexts OPEN_WINDOW_TEXTS = {"korvo_open_window: no panel address",
                                            "korvo_open_window: bad address",
                                            "korvo_open_window: foreign host refused"};
constexpr AddressTexts OPEN_APP_WINDOW_TEXTS = {"korvo_open_app_window: no panel address",
                                                "bad address", "foreign host refused"};

// The parsed address when it is https on the start host; else the failure text.
shell::Result<weburl::Url> test_address(std::string_view url, const AddressTexts& texts) {
  auto panel = weburl::Url::parse(product::PANEL_URL);
  if (!panel) return shell::Error{texts.no_panel};
  auto parsed = weburl::Url::parse(url);
  if (!parsed) return shell::Error{texts.bad_address};
  if (parsed->scheme() != "https" || !parsed->has_host() ||
      parsed->hostname() != panel->hostname()) {
    return shell::Error{texts.foreign_host};
  }
  return *parsed;
}

bool label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

}  // namespace

std::string sanitize_window_label(const std::optional<std::string>& label) {
  std::string kept;
  for (char c : label.value_or(std::string(DEFAULT_FURTHER_LABEL))) {
    if (kept.size() == MAX_WINDOW_LABEL_LEN) break;
    if (label_char(c)) kept += c;
  }
  return kept.empty() ? std::string(DEFAULT_FURTHER_LABEL) : kept;
}

shell::InvokeAnswer open_window(const shell::AppHandle& app, const FurtherWindowRequest& request) {
  auto address = test_address(request.url, OPEN_WINDOW_TEXTS);
  if (!address) return shell::InvokeAnswer::err(address.error().message);

  std::string label = sanitize_window_label(request.label);
  if (auto existing = app.get_window(label)) {
    (void)existing->show();
    (void)existing->set_focus();
    return shell::InvokeAnswer::ok();
  }

  shell::WindowConfig config;
  config.label = label;
  config.content = shell::WindowConfig::External{std::string(address->href())};
  config.title = request.title.value_or(std::string(DEFAULT_FURTHER_TITLE));
  config.width =
      std::clamp(request.width.value_or(DEFAULT_WINDOW_WIDTH), MIN_WINDOW_WIDTH, MAX_WINDOW_WIDTH);
  config.height = std::clamp(request.height.value_or(DEFAULT_WINDOW_HEIGHT), MIN_WINDOW_HEIGHT,
                             MAX_WINDOW_HEIGHT);
  config.focused = true;
  config.init_scripts.push_back(further_window_init_script());

  auto window = app.build_window(std::move(config));
  if (!window) return shell::InvokeAnswer::err(window.error().message);
  (void)window->set_focus();
  return shell::InvokeAnswer::ok();
}

shell::InvokeAnswer open_app_window(std::string_view url) {
  auto address = test_address(url, OPEN_APP_WINDOW_TEXTS);
  if (!address) return shell::InvokeAnswer::err(address.error().message);

  char exe[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n < 0) return shell::InvokeAnswer::err(std::strerror(errno));
  exe[n] = '\0';
  if (int err = spawn_detached({exe, std::string(address->href())}, ChildOutput::Inherit)) {
    return shell::InvokeAnswer::err(std::strerror(err));
  }
  return shell::InvokeAnswer::ok();
}

}  // namespace korvo
