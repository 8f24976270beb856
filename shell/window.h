// Windows of the shell, each holding one webview, kept under a unique label.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/result.h"

namespace shell {

struct Core;

// What a new window shows and how it starts.
struct WindowConfig {
  struct External {
    std::string url;  // an absolute address, already parsed and serialized
  };
  struct Local {
    std::string path;  // a file of the local front end, e.g. "index.html"
  };

  std::string label;
  std::variant<External, Local> content = Local{"index.html"};
  std::string title;
  double width = 800;  // inner size, logical pixels
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool maximized = false;
  bool focused = true;
  bool resizable = true;
  bool decorated = true;
  bool visible = true;
  // Run at the start of every document load, in the main frame only, after
  // the shell's own global script.
  std::vector<std::string> init_scripts;
};

enum class WindowEvent { Focused, Unfocused, Destroyed };

// A handle to a window by its label. Usable from any thread: every operation
// is carried out on the main thread and fails once the window is gone.
class Window {
 public:
  Window(std::shared_ptr<Core> core, std::string label);

  const std::string& label() const { return label_; }

  Result<void> show() const;
  Result<void> set_focus() const;
  Result<void> close() const;
  Result<void> maximize() const;
  Result<void> unmaximize() const;
  Result<void> set_fullscreen(bool on) const;
  Result<void> set_decorations(bool on) const;
  Result<void> set_size(double width, double height) const;  // inner, logical
  Result<void> center() const;
  // The webview's current address.
  Result<std::string> url() const;
  Result<void> navigate(const std::string& url) const;

  // Queues `fn` to run on the main thread with the window's webview.
  Result<void> run_with_webview(std::function<void(WebKitWebView*)> fn) const;
  // Calls `fn` on the main thread for the window's focus changes.
  Result<void> on_event(std::function<void(WindowEvent)> fn) const;

 private:
  Result<void> with_window(std::function<void(GtkWindow*)> op) const;

  std::shared_ptr<Core> core_;
  std::string label_;
};

}  // namespace shell
