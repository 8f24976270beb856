// The setup step: runs once when the event loop is ready and opens the main window.
#pragma once

#include <string>

#include "shell/app.h"

namespace korvo {

inline constexpr const char* MAIN_WINDOW_LABEL = "main";
inline constexpr double MAIN_WINDOW_WIDTH = 1280;
inline constexpr double MAIN_WINDOW_HEIGHT = 800;
inline constexpr double MAIN_WINDOW_MIN_WIDTH = 480;
inline constexpr double MAIN_WINDOW_MIN_HEIGHT = 360;

shell::Result<void> setup_main_window(shell::AppHandle& app, std::string title,
                                      std::string start_address);

}  // namespace korvo
