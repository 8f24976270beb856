// The setup step on a real shell: GTK and WebKit under the world's display
// (world-run --x11), the main window built as the program builds it.
#include "src/main/startup/setup.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "product_config.h"
#include "shell/app.h"
#include "test_env.h"

namespace korvo {
namespace {

struct MediaSettings {
  bool webrtc = false;
  bool media_stream = false;
};

// Runs the setup step for `start_address`, then reads the main webview's
// media settings on the main thread and ends the loop.
std::optional<MediaSettings> media_settings_after_setup(const std::string& start_address) {
  std::optional<MediaSettings> read;
  shell::Builder builder;
  builder.setup([&](shell::AppHandle& app) -> shell::Result<void> {
    if (auto done = setup_main_window(app, "Construction", start_address); !done) return done;
    auto window = app.get_window(MAIN_WINDOW_LABEL);
    if (!window) return shell::Error{"no main window"};
    return window->run_with_webview([&read, app](WebKitWebView* webview) {
      WebKitSettings* settings = webkit_web_view_get_settings(webview);
      read = MediaSettings{webkit_settings_get_enable_webrtc(settings) == TRUE,
                           webkit_settings_get_enable_media_stream(settings) == TRUE};
      app.request_exit(0);
    });
  });
  auto runtime =
      builder.build(shell::AppContext{{}, shell::EmbeddedAssets({}), {}, {}, {}, {}, {}});
  EXPECT_TRUE(runtime) << runtime.error().message;
  if (!runtime) return std::nullopt;
  EXPECT_EQ(runtime->run(), 0);
  return read;
}

TEST(SetupStep, MainWebviewHasWebrtcAndMediaStreamsOn) {
  testenv::ScopedEnv off("KORVO_SHARED_SIGNIN", "0");
  const auto settings = media_settings_after_setup(std::string(product::PANEL_URL));
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->webrtc);
  EXPECT_TRUE(settings->media_stream);
}

}  // namespace
}  // namespace korvo
