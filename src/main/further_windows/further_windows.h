// Further windows of this process and new instances of the program, both on
// https addresses of the start host only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/invoke.h"

namespace korvo {

inline constexpr std::string_view DEFAULT_FURTHER_LABEL = "korvo-game";
inline constexpr std::size_t MAX_WINDOW_LABEL_LEN = 48;
inline constexpr double MIN_WINDOW_WIDTH = 480;
inline constexpr double MIN_WINDOW_HEIGHT = 360;
inline constexpr std::string_view DEFAULT_FURTHER_TITLE = "\u06a9\u0648\u0631\u0648\u0648";

// Letters, digits, "_" and "-" of the label, at most 48; "korvo-game" when
// none is given or none is left.
std::string sanitize_window_label(const std::optional<std::string>& label);

struct FurtherWindowRequest {
  std::string url;
  std::optional<double> width;
  std::optional<double> height;
  std::optional<std::string> label;
  std::optional<std::string> title;
};

// "korvo_open_window": opens a window, or brings forward the one with that
// label. Runs on a worker thread.
shell::InvokeAnswer open_window(const shell::AppHandle& app, const FurtherWindowRequest& request);

// "korvo_open_app_window": starts a new instance of the program on `url`.
shell::InvokeAnswer open_app_window(std::string_view url);

}  // namespace korvo
