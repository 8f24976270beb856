// The page channel on a real webview (world-run --x11): a page of the
// application host in window "main", with the program's own context.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

// One run of the shell with the page in window "main". Once the page's listen
// is admitted, `step` runs on the main thread every 50 ms until it returns
// true, which ends the run with 0; after 30 s the run ends with 1.
struct ShellRun {
  using Step = std::function<bool(ShellRun&)>;
  explicit ShellRun(Step s) : step(std::move(s)) {}
  Step step;
  shell::AppHandle app{nullptr};
  WebKitWebView* webview = nullptr;
  int ticks = 0;
  std::string text;  // what the last read of the page gave
};

gboolean tick(gpointer data) {
  auto* run = static_cast<ShellRun*>(data);
  if (++run->ticks > 600) {
    run->app.request_exit(1);
    return G_SOURCE_REMOVE;
  }
  const auto& listens = run->app.core()->event_listeners;
  auto mine = listens.find("main");
  if (mine == listens.end() || mine->second.empty()) return G_SOURCE_CONTINUE;
  if (!run->step(*run)) return G_SOURCE_CONTINUE;
  run->app.request_exit(0);
  return G_SOURCE_REMOVE;
}

int run_page(ShellRun& run) {
  std::string url = serve_page();
  if (url.empty()) return 2;  // not in a test world
  shell::Builder builder;
  builder.setup([&run, &url](shell::AppHandle& app) -> shell::Result<void> {
    run.app = app;
    shell::WindowConfig config;
    config.label = "main";
    config.content = shell::WindowConfig::External{url};
    auto window = app.build_window(std::move(config));
    if (!window) return window.error();
    run.webview = app.core()->windows.at("main").webview;
    g_timeout_add(50, tick, &run);
    return {};
  });
  auto runtime = builder.build(korvo::build_app_context(korvo::embedded_assets()));
  if (!runtime) return 3;
  return runtime->run();
}

// Runs `body` (an async function's body, in the script world `world` or the
// page's) and keeps its string result in run.text.
void read_page(ShellRun& run, const char* body, const char* world = nullptr) {
  webkit_web_view_call_async_javascript_function(
      run.webview, body, -1, nullptr, world, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        g_autoptr(JSCValue) value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value != nullptr && jsc_value_is_string(value)) {
          g_autofree char* text = jsc_value_to_string(value);
          static_cast<ShellRun*>(data)->text = text;
        }
      },
      &run);
}

TEST(Channel, AnEventGoesOnlyToTheDocumentItNames) {
  bool sent = false;
  ShellRun run([&sent](ShellRun& r) {
    if (!sent) {
      // To the document that listened; then as if its listen had been made
      // by another document (one the window showed before); then to it again.
      shell::Core& core = *r.app.core();
      shell::EventListener& listen = core.event_listeners.at("main").front();
      shell::emit_to_page(core, "main", "ping", "1");
      std::string own = listen.document;
      listen.document = std::string(own.size(), '0');
      shell::emit_to_page(core, "main", "ping", "2");
      listen.document = own;
      shell::emit_to_page(core, "main", "ping", "3");
      sent = true;
    }
    if (r.text.find('3') != std::string::npos) return true;
    read_page(r, "return JSON.stringify(got);");
    return false;
  });
  ASSERT_EQ(run_page(run), 0) << "what reached the page: " << run.text;
  EXPECT_EQ(run.text, "[1,3]");
}

// Messages posted straight to the handler, past the bridge's own checks: the
// shell bounds them by itself.
constexpr const char* POSTS = R"(
var h = window.webkit.messageHandlers.korvo, head = location.href + "\nt\n";
var call = '["plugin:app|version",{}]', LIMIT = 64 * 1024 * 1024, parts = [];
for (var i = 0; i < 1025; i++) parts.push("x");
var out = [];
for (var m of [head + call, [head + call].concat(parts), head + call + " ".repeat(LIMIT),
               [head + '["plugin:app|version",{},["a"]]', "\u00e9".repeat(LIMIT / 2 + 8)],
               [head + call, 5], [], 5]) {
  out.push(await h.postMessage(m).then(function (t) { return JSON.parse(t); },
                                       function (e) { return "rejected: " + e; }));
}
return JSON.stringify(out);
)";

TEST(Channel, TheShellBoundsAMessageByItself) {
  bool posted = false;
  ShellRun run([&posted](ShellRun& r) {
    if (!posted) read_page(r, POSTS, shell::BRIDGE_WORLD);
    posted = true;
    return !r.text.empty();
  });
  ASSERT_EQ(run_page(run), 0);
  auto got = shell::Json::parse(run.text, nullptr, false);
  ASSERT_TRUE(got.is_array() && got.size() == 7) << run.text;
  EXPECT_TRUE(got[0].contains("ok")) << run.text;
  const shell::Json err = shell::Json{{"err", "invalid command call"}};
  const shell::Json too_large = {{"err", "invalid command call: larger than 67108864 bytes"}};
  EXPECT_EQ(got[1],
            shell::Json({{"err", "invalid command call: more than 1024 long-string parts"}}));
  EXPECT_EQ(got[2], too_large);
  EXPECT_EQ(got[3], too_large);
  EXPECT_EQ(got[4], err);
  EXPECT_EQ(got[5], err);
  EXPECT_EQ(got[6], err);
}

}  // namespace
