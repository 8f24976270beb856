// The sign-in commands, the watcher and the focus hook on a real shell:
// GTK and WebKit under the world's display, pages served by the fake
// platform, a real Secret Service (world-run --x11 --keyring).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "product_config.h"
#include "shared_signin/directory.h"
#include "shared_signin/lock.h"
#include "shell/app.h"
#include "shell/invoke.h"
#include "shell/main_thread.h"
#include "src/signin/commands.h"
#include "src/signin/watcher.h"
#include "support.h"
#include "tests/shared-signin/test_support.h"

namespace {

using namespace korvo::signin;
using namespace signin_test;
using namespace std::chrono_literals;
using nlohmann::json;

const std::string kOrigin(korvo::product::PLATFORM_ORIGIN);
const std::string kPanel(korvo::product::PANEL_URL);
const std::string kHost = kOrigin.substr(kOrigin.find("//") + 2);

// A page that reports each load with its cookies and then sets one.
const char* kPage = R"(<!doctype html><title>p</title><script>
fetch("/__report", {method: "POST", headers: {"Content-Type": "application/json"},
  body: JSON.stringify({event: "load", href: location.href, cookie: document.cookie})});
document.cookie = "kv=1; path=/; max-age=3600; Secure";
</script>)";

void write_page(const std::string& host, const std::string& path) {
  const auto file = world() / "www" / host / path.substr(1);
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << kPage;
}

std::vector<json> loads() {
  std::vector<json> out;
  std::ifstream in(world() / "reports.jsonl");
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    auto r = json::parse(line);
    if (r["data"]["event"] == "load") out.push_back(r["data"]);
  }
  return out;
}

// Waits until `count` loads have been reported; the last one, or null.
json wait_load(std::size_t count, std::chrono::milliseconds timeout = 15s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    auto all = loads();
    if (all.size() >= count) return all[count - 1];
    std::this_thread::sleep_for(50ms);
  }
  return nullptr;
}

std::string panel_path() {
  std::string rest = kPanel.substr(kOrigin.size());
  return rest.substr(0, rest.find('?'));
}

// Runs the shell's loop on this thread with windows "main" (and "private-1")
// on `address`; `body` runs on a thread of its own, then the loop ends.
void with_shell(const std::string& address,
                const std::function<void(shell::AppHandle&, shell::Window&)>& body) {
  std::thread runner;
  shell::Builder builder;
  builder.setup([&](shell::AppHandle& app) -> shell::Result<void> {
    shell::WindowConfig config;
    config.label = "main";
    config.content = shell::WindowConfig::External{address};
    auto window = app.build_window(std::move(config));
    if (!window) return window.error();
    runner = std::thread([app, window = *window, &body]() mutable {
      body(app, window);
      app.request_exit(0);
    });
    return {};
  });
  auto runtime =
      builder.build(shell::AppContext{{}, shell::EmbeddedAssets({}), {}, {}, {}, {}, {}});
  ASSERT_TRUE(runtime) << runtime.error().message;
  EXPECT_EQ(runtime->run(), 0);
  runner.join();
}

// Calls a command as the page in `window` would and waits for its one answer.
shell::InvokeAnswer invoke(shell::AppHandle& app, const std::optional<shell::Window>& window,
                           const std::string& command, json args = json::object()) {
  auto answered = std::make_shared<std::promise<shell::InvokeAnswer>>();
  auto answer = answered->get_future();
  shell::InvokeCall call{command,
                         std::move(args),
                         window,
                         app,
                         {},
                         shell::Responder([answered](const shell::InvokeAnswer& a) {
                           answered->set_value(a); })};
  // As the bridge does: the calling document's address (here the loaded page).
  if (window) {
    if (auto address = window->url()) call.document_url = *address;
  }
  if (command == "korvo_signin_state") {
    auto c = std::make_shared<shell::InvokeCall>(std::move(call));
    shell::call_on_main([&] { c->answer(korvo_signin_state(*c)); });
  } else if (command == "korvo_signin_mint") {
    spawn_signin_mint(std::move(call));
  } else if (command == "korvo_signin_share") {
    spawn_signin_share(std::move(call));
  } else if (command == "korvo_signin_forget") {
    spawn_signin_forget(std::move(call));
  } else {
    spawn_signin_forget_here(std::move(call));
  }
  if (answer.wait_for(30s) != std::future_status::ready) {
    return shell::InvokeAnswer::err("no answer");
  }
  return answer.get();
}

json ok(const shell::InvokeAnswer& a) {
  return a.is_ok() ? a.value() : json("error: " + a.value().get<std::string>());
}
std::string err(const shell::InvokeAnswer& a) {
  return a.is_ok() ? "answered " + a.value().dump() : a.value().get<std::string>();
}

class SigninShell : public testing::Test {
 protected:
  void SetUp() override {
    if (world().empty()) GTEST_SKIP() << "runs inside tests/harness/world-run --x11 --keyring";
    write_page(kHost, panel_path());
    write_page("other.test", "/page");
    last_seen_signout.exchange(0);
  }
};

TEST_F(SigninShell, WatcherFollowsANewerMarkerOnceAndEndsWithTheWindow) {
  // A start address given on the command line: the watcher loads it, not PANEL_URL.
  const std::string start = kOrigin + panel_path() + "?other=1";
  with_shell(start, [&](shell::AppHandle& app, shell::Window& main) {
    ASSERT_EQ(wait_load(1)["cookie"], "");
    // A second window keeps the loop alive once "main" is closed.
    shell::WindowConfig keep;
    keep.label = "keep";
    ASSERT_TRUE(app.build_window(keep));
    auto watcher = std::async(std::launch::async, [&] { run_signout_watcher(main, start); });

    std::this_thread::sleep_for(2s);  // marker missing: nothing happens
    EXPECT_EQ(loads().size(), 1u);

    StderrCapture err_log;
    write_marker(now_ms());
    const json reload = wait_load(2, 4s);
    ASSERT_FALSE(reload.is_null());
    EXPECT_EQ(reload["href"], start);
    EXPECT_EQ(reload["cookie"], "");  // cleared before the load
    EXPECT_EQ(last_seen_signout.load(), read_signed_out_at(resolve_signin_dir()));

    // The same marker, then an older one: nothing, and nothing is lowered.
    const std::int64_t seen = last_seen_signout.load();
    std::this_thread::sleep_for(2s);
    write_marker(seen - 10);
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(loads().size(), 2u);
    EXPECT_EQ(last_seen_signout.load(), seen);
    EXPECT_EQ(err_log.text(),
              "[korvo-signin] signed out elsewhere: clearing this app's cookies and showing the "
              "sign-in wall\n");

    ASSERT_TRUE(main.close());
    EXPECT_EQ(watcher.wait_for(4s), std::future_status::ready);
  });
}

// A clear that outlasts the watcher's wait (the main thread is held for
// longer) still loads the start address, and later sign-outs are followed.
TEST_F(SigninShell, WatcherGoesOnAfterAClearThatOutlastsItsWait) {
  with_shell(kPanel, [&](shell::AppHandle& app, shell::Window& main) {
    ASSERT_EQ(wait_load(1)["cookie"], "");
    shell::WindowConfig keep;
    keep.label = "keep";
    ASSERT_TRUE(app.build_window(keep));
    auto watcher = std::async(std::launch::async, [&] { run_signout_watcher(main, kPanel); });

    shell::post_to_main([] { std::this_thread::sleep_for(12s); });
    write_marker(now_ms());
    const json reload = wait_load(2, 20s);
    ASSERT_FALSE(reload.is_null());
    EXPECT_EQ(reload["cookie"], "");
    EXPECT_EQ(watcher.wait_for(0s), std::future_status::timeout);

    write_marker(last_seen_signout.load() + 1);
    const json again = wait_load(3, 4s);
    ASSERT_FALSE(again.is_null());
    EXPECT_EQ(again["href"], kPanel);

    ASSERT_TRUE(main.close());
    EXPECT_EQ(watcher.wait_for(4s), std::future_status::ready);
  });
}

TEST_F(SigninShell, FocusGainChecksAtOnceAndOtherEventsDoNothing) {
  with_shell(kPanel, [&](shell::AppHandle&, shell::Window& main) {
    ASSERT_EQ(wait_load(1)["cookie"], "");
    write_marker(now_ms());
    auto hook = [&](shell::WindowEvent e) {
      shell::call_on_main([&] { on_main_window_event(main, kPanel, e); });
    };
    hook(shell::WindowEvent::Unfocused);
    hook(shell::WindowEvent::Destroyed);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(loads().size(), 1u);
    EXPECT_EQ(last_seen_signout.load(), 0);

    // A shell that has ended left its private folder.
    const auto ended = std::filesystem::path(std::getenv("XDG_CACHE_HOME")) /
                       (std::string(korvo::product::APP_IDENTIFIER) + "-instances") / "ended";
    std::filesystem::create_directories(ended / "data");
    std::ofstream(ended / "data" / "localstorage") << "kv";

    hook(shell::WindowEvent::Focused);
    const json reload = wait_load(2, 4s);
    ASSERT_FALSE(reload.is_null());
    EXPECT_EQ(reload["href"], kPanel);
    EXPECT_EQ(reload["cookie"], "");
    // Gone before the reload.
    EXPECT_FALSE(std::filesystem::exists(ended));
    hook(shell::WindowEvent::Focused);  // nothing new
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(loads().size(), 2u);
  });
}

TEST_F(SigninShell, StateMintShareAndTheOwnPageCheck) {
  with_shell(kPanel, [&](shell::AppHandle& app, shell::Window& main) {
    ASSERT_FALSE(wait_load(1).is_null());
    EXPECT_EQ(ok(invoke(app, main, "korvo_signin_state")), json::parse(R"({"signed_in":false})"));
    EXPECT_EQ(ok(invoke(app, main, "korvo_signin_mint", {{"access", "good"}})), true);
    EXPECT_EQ(stored_record()->user_id, "u1");
    EXPECT_EQ(ok(invoke(app, main, "korvo_signin_state")), json::parse(R"({"signed_in":true})"));
    EXPECT_EQ(ok(invoke(app, main, "korvo_signin_share", {{"ticket", "adopt-ok-000000001"}})),
              true);
    EXPECT_EQ(stored_record()->user_id, "u2");
    EXPECT_EQ(err(invoke(app, main, "korvo_signin_mint", {{"access", "t401"}})), "refused");
    EXPECT_EQ(err(invoke(app, main, "korvo_signin_share", {{"ticket", " "}})), "bad-ticket");
    EXPECT_EQ(stored_record()->user_id, "u2");

    // Argument errors come first, before the own-page check.
    for (const json& args : {json::object(), json{{"access", nullptr}}, json{{"access", 5}}}) {
      const std::string text = err(invoke(app, main, "korvo_signin_mint", args));
      EXPECT_NE(text.find("access"), std::string::npos) << text;
      EXPECT_NE(text.find("korvo_signin_mint"), std::string::npos) << text;
    }
    EXPECT_NE(err(invoke(app, std::nullopt, "korvo_signin_state")), "no");

    // An invalid stored record reads as signed out.
    ASSERT_FALSE(write_vault_text(make_vault_spec(), "{\"v\":1}"));
    EXPECT_EQ(ok(invoke(app, main, "korvo_signin_state")), json::parse(R"({"signed_in":false})"));

    // Switch off: false or signed out, even for an empty token; nothing is sent.
    {
      ScopedEnv off("KORVO_SHARED_SIGNIN", "0");
      const std::size_t sent = requests().size();
      EXPECT_EQ(ok(invoke(app, main, "korvo_signin_mint", {{"access", ""}})), false);
      EXPECT_EQ(ok(invoke(app, main, "korvo_signin_share", {{"ticket", "adopt-ok-000000001"}})),
                false);
      EXPECT_EQ(ok(invoke(app, main, "korvo_signin_forget")), false);
      store_record("u5", "rt-stored-good-000001");
      EXPECT_EQ(ok(invoke(app, main, "korvo_signin_state")), json::parse(R"({"signed_in":false})"));
      EXPECT_EQ(requests().size(), sent);
      EXPECT_TRUE(stored_record());
    }

    // "main" on another host, and another label on the start host: "no".
    ASSERT_TRUE(main.navigate("https://other.test/page"));
    ASSERT_FALSE(wait_load(2).is_null());
    for (const char* command : {"korvo_signin_state", "korvo_signin_forget_here"}) {
      EXPECT_EQ(err(invoke(app, main, command)), "no") << command;
    }
    EXPECT_EQ(err(invoke(app, main, "korvo_signin_mint", {{"access", "good"}})), "no");
    shell::WindowConfig other;
    other.label = "private-1";
    other.content = shell::WindowConfig::External{kPanel};
    auto private_window = app.build_window(other);
    ASSERT_TRUE(private_window);
    ASSERT_FALSE(wait_load(3).is_null());
    EXPECT_EQ(
        err(invoke(app, *private_window, "korvo_signin_share", {{"ticket", "adopt-ok-000000001"}})),
        "no");
    EXPECT_EQ(stored_record()->user_id, "u5");
    // Forget makes no own-page check.
    EXPECT_EQ(ok(invoke(app, *private_window, "korvo_signin_forget")), true);
    EXPECT_FALSE(stored_text());
    EXPECT_EQ(last_seen_signout.load(), 0);  // left for the watcher to notice
  });
}

TEST_F(SigninShell, ForgetHereClearsReloadsThePanelAndTakesTheMarker) {
  const std::string start = kOrigin + panel_path() + "?other=1";
  with_shell(start, [&](shell::AppHandle& app, shell::Window& main) {
    ASSERT_EQ(wait_load(1)["cookie"], "");
    store_record("u5", "rt-stored-good-000001");
    StderrCapture log;
    EXPECT_EQ(ok(invoke(app, main, "korvo_signin_forget_here")), true);
    const json reload = wait_load(2);
    ASSERT_FALSE(reload.is_null());
    EXPECT_EQ(reload["href"], kPanel);  // PANEL_URL, not the start address
    EXPECT_EQ(reload["cookie"], "");
    EXPECT_FALSE(stored_text());
    const std::int64_t marker = read_signed_out_at(resolve_signin_dir());
    EXPECT_GT(marker, 0);
    EXPECT_EQ(last_seen_signout.load(), marker);
    // This shell's own check finds nothing new.
    EXPECT_TRUE(check_signed_out_elsewhere(main, start));
    EXPECT_EQ(loads().size(), 2u);

    // Switch off: no worker, but still cleared and reloaded; false.
    {
      ScopedEnv off("KORVO_SHARED_SIGNIN", "0");
      EXPECT_EQ(ok(invoke(app, main, "korvo_signin_forget_here")), false);
    }
    const json third = wait_load(3);
    ASSERT_FALSE(third.is_null());
    EXPECT_EQ(third["href"], kPanel);
    EXPECT_EQ(third["cookie"], "");
    EXPECT_EQ(log.text(),
              "[korvo-signin] forget: record removed\n"
              "[korvo-signin] forget: this app clears its cookies now\n"
              "[korvo-signin] forget: this app clears its cookies now\n");

    // A failing worker: nothing is cleared.
    auto held = acquire_device_lock(resolve_signin_dir(), 1s);
    ASSERT_TRUE(held);
    EXPECT_EQ(err(invoke(app, main, "korvo_signin_forget_here")), "busy");
    EXPECT_EQ(err(invoke(app, main, "korvo_signin_forget")), "busy");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(loads().size(), 3u);
  });
}

}  // namespace
