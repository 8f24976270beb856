// "korvo_window_ctl": the page controls its own window.
#pragma once

#include <optional>
#include <string_view>

#include "shell/invoke.h"
#include "shell/window.h"

namespace korvo {

inline constexpr double DEFAULT_WINDOW_WIDTH = 1280;
inline constexpr double DEFAULT_WINDOW_HEIGHT = 800;
inline constexpr double CTL_MIN_WIDTH = 320;
inline constexpr double CTL_MIN_HEIGHT = 240;
inline constexpr double MAX_WINDOW_WIDTH = 7680;
inline constexpr double MAX_WINDOW_HEIGHT = 4320;

struct WindowSize {
  double width;
  double height;
};

// The size "size" sets: defaults for what is not given, then clamped.
WindowSize clamped_ctl_size(std::optional<double> width, std::optional<double> height);

// Carries out `op` on `window`; runs on a worker thread.
shell::InvokeAnswer window_ctl(const shell::Window& window, std::string_view op,
                               std::optional<double> width, std::optional<double> height);

}  // namespace korvo
