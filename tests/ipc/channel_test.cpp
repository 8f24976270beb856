// The page channel on a real webview (world-run --x11): a page of the
// application host in window "main", with the program's own context.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "app/app_context.h"
#include "product_config.h"
#include "shell/app.h"
#include "shell/core.h"

namespace {

// Listens for "ping" and keeps the payload of every event that the channel
// brings to the document, whatever its handlers do.
constexpr const char* PAGE = R"(<!doctype html><meta charset="utf-8"><title>channel</title>
<script>
var got = [];
document.addEventListener("korvo-shell-event", function (e) { got.push(JSON.parse(e.detail).payload); });
window.__KORVO_SHELL__.event.listen("ping", function () {});
</script>
)";

std::string serve_page() {
  const char* world = std::getenv("KORVO_TEST_WORLD");
  if (world == nullptr) return {};
  std::string host(korvo::product::PLATFORM_ORIGIN.substr(std::string_view("https://").size()));
  auto dir = std::filesystem::path(world) / "www" / host;
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "channel.html") << PAGE;
  return std::string(korvo::product::PLATFORM_ORIGIN) + "/channel.html";
}

// The steps of one run, on the main thread: wait for the page's admitted
// listen, send the events, then read back what reached the document.
struct Steps {
  explicit Steps(shell::AppHandle handle) : app(std::move(handle)) {}
  shell::AppHandle app;
  WebKitWebView* webview = nullptr;
  std::string got;
  int ticks = 0;
  bool sent = false;
};

void read_got(Steps* steps) {
  webkit_web_view_evaluate_javascript(
      steps->webview, "JSON.stringify(got)", -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* run = static_cast<Steps*>(data);
        g_autoptr(JSCValue) value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value != nullptr && jsc_value_is_string(value)) {
          g_autofree char* text = jsc_value_to_string(value);
          run->got = text;
        }
      },
      steps);
}

gboolean tick(gpointer data) {
  auto* run = static_cast<Steps*>(data);
  shell::Core& core = *run->app.core();
  if (++run->ticks > 600) {  // 30 s
    run->app.request_exit(1);
    return G_SOURCE_REMOVE;
  }
  auto listens = core.event_listeners.find("main");
  if (!run->sent) {
    if (listens == core.event_listeners.end() || listens->second.empty()) return G_SOURCE_CONTINUE;
    // To the document that listened; then as if its listen had been made by
    // another document (one the window showed before); then to it again.
    shell::EventListener& listen = listens->second.front();
    shell::emit_to_page(core, "main", "ping", "1");
    std::string own = listen.document;
    listen.document = std::string(own.size(), '0');
    shell::emit_to_page(core, "main", "ping", "2");
    listen.document = own;
    shell::emit_to_page(core, "main", "ping", "3");
    run->sent = true;
  }
  if (run->got.find('3') != std::string::npos) {
    run->app.request_exit(0);
    return G_SOURCE_REMOVE;
  }
  read_got(run);
  return G_SOURCE_CONTINUE;
}

TEST(Channel, AnEventGoesOnlyToTheDocumentItNames) {
  std::string url = serve_page();
  ASSERT_FALSE(url.empty()) << "not in a test world";
  auto run = std::make_unique<Steps>(shell::AppHandle(nullptr));
  shell::Builder builder;
  builder.setup([&run, &url](shell::AppHandle& app) -> shell::Result<void> {
    run->app = app;
    shell::WindowConfig config;
    config.label = "main";
    config.content = shell::WindowConfig::External{url};
    auto window = app.build_window(std::move(config));
    if (!window) return window.error();
    auto found = app.core()->windows.find("main");
    if (found == app.core()->windows.end()) return shell::Error{"no main window"};
    run->webview = found->second.webview;
    g_timeout_add(50, tick, run.get());
    return {};
  });
  auto runtime = builder.build(korvo::build_app_context(korvo::embedded_assets()));
  ASSERT_TRUE(runtime) << runtime.error().message;
  ASSERT_EQ(runtime->run(), 0) << "what reached the page: " << run->got;
  EXPECT_EQ(run->got, "[1,3]");
}

}  // namespace
