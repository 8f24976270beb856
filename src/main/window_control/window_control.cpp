#include "src/main/window_control/window_control.h"

#include <algorithm>

namespace korvo {

WindowSize clamped_ctl_size(std::optional<double> width, std::optional<double> height) {
  double w = width.value_or(DEFAULT_WINDOW_WIDTH);
  double h = height.value_or(DEFAULT_WINDOW_HEIGHT);
  return {std::min(MAX_WINDOW_WIDTH, std::max(CTL_MIN_WIDTH, w)),
          std::min(MAX_WINDOW_HEIGHT, std::max(CTL_MIN_HEIGHT, h))};
}

shell::InvokeAnswer window_ctl(const shell::Window& window, std::string_view op,
                               std::optional<double> width, std::optional<double> height) {
  using shell::InvokeAnswer;
  if (op == "size") {
    WindowSize size = clamped_ctl_size(width, height);
    (void)window.set_fullscreen(false);
    (void)window.unmaximize();
    if (auto r = window.set_size(size.width, size.height); !r) return InvokeAnswer::from(r);
    (void)window.center();
    return InvokeAnswer::ok();
  }
  if (op == "close") return InvokeAnswer::from(window.close());
  if (op == "front") {
    (void)window.show();
    return InvokeAnswer::from(window.set_focus());
  }
  if (op == "framed") return InvokeAnswer::from(window.set_decorations(true));
  if (op == "frameless") return InvokeAnswer::from(window.set_decorations(false));
  if (op == "maximize") return InvokeAnswer::from(window.maximize());
  if (op == "fullscreen") return InvokeAnswer::from(window.set_fullscreen(true));
  return InvokeAnswer::err("korvo_window_ctl: unknown op");
}

}  // namespace korvo
