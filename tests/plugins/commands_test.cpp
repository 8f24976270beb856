// The built-in plugins' command tables, and the commands that need no window:
// every admitted plugin command is known, and the resource, image, menu, app
// and event commands answer as the page sees them.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/plugin_permissions.h"
#include "shell/core.h"
#include "shell/plugins/plugins.h"

namespace {

using shell::InvokeAnswer;
using shell::Json;

// Gives each test its own core with the built-in plugins and no window. Commands go straight to a
// plugin's handle(), so what is tested is the plugin's own answer. The helpers build on each
// other: call() routes, while ok() and err() also check which kind of answer came back.
class Plugins : public ::testing::Test {
 protected:
  Plugins()
      : core_(std::make_shared<shell::Core>(korvo::build_app_context(korvo::embedded_assets()))) {
    core_->plugins = shell::plugins::builtin_plugins();
  }

  // Routes "plugin:<name>|<command>" as the shell does; nullopt when the
  // plugin declines the command.
  std::optional<InvokeAnswer> call(const std::string& key, const Json& args = Json::object(),
                                   const std::string& window = "main") {
    size_t bar = key.find('|');
    // The prefix "plugin:" is 7 characters long, so the name runs from index 7 to the bar: in
    // "plugin:app|name" the bar is at 10 and substr(7, 3) gives "app". A key must therefore
    // contain a bar.
    std::string name = key.substr(7, bar - 7);
    std::optional<InvokeAnswer> answer;
    // Counted so that a command that answers twice, or has not answered by the time handle()
    // returns, fails the check below.
    int answers = 0;
    // The responder holds references to the two locals above, so an answer has to arrive before
    // this function returns. Writing the arguments out and parsing them again also turns
    // non-negative C++ ints into unsigned JSON numbers, as parsing a page's text would.
    shell::InvokeCall c{key,
                        Json::parse(args.dump()),  // as a page's call arrives
                        shell::Window(core_, window),
                        shell::AppHandle(core_),
                        {},
                        shell::Responder([&](const InvokeAnswer& a) {
                          answer = a;
                          ++answers;
                        })};
    for (const shell::Plugin& plugin : core_->plugins) {
      if (plugin.name != name) continue;
      // The call is moved from here, so it can be handed over once only; both outcomes return, and
      // the loop never reaches a second handle(). A false result means the plugin does not know
      // the command, which is different from an error answer.
      if (!plugin.handle(key.substr(bar + 1), std::move(c))) return std::nullopt;
      EXPECT_EQ(answers, 1) << key;
      return answer;
    }
    // An unknown plugin is a failure of the test itself. Without this, a misspelt name would look
    // like a declined command and satisfy EXPECT_FALSE(call(key)).
    ADD_FAILURE() << "no plugin " << name;
    return std::nullopt;
  }

  // Gives the value of a successful answer. A declined command or an error answer is recorded as a
  // failure, but the test goes on with null or with the error's value.
  Json ok(const std::string& key, const Json& args = Json::object(),
          const std::string& window = "main") {
    auto a = call(key, args, window);
    if (!a) {
      ADD_FAILURE() << key << " not found";
      return nullptr;
    }
    EXPECT_TRUE(a->is_ok()) << key << ": " << a->value();
    return a->value();
  }

  // Gives the error's text, or its JSON form when the error is not a string. A success is recorded
  // as a failure; a declined command comes back as the text "<not found>".
  std::string err(const std::string& key, const Json& args = Json::object(),
                  const std::string& window = "main") {
    auto a = call(key, args, window);
    if (!a) return "<not found>";
    EXPECT_FALSE(a->is_ok()) << key << ": " << a->value();
    return a->value().is_string() ? a->value().get<std::string>() : a->value().dump();
  }

  std::shared_ptr<shell::Core> core_;
};

TEST_F(Plugins, RegisteredInOrder) {
  std::vector<std::string> names;
  for (const auto& p : core_->plugins) names.push_back(p.name);
  // The whole list is compared, so adding, dropping or moving a plugin has to be matched here.
  EXPECT_EQ(names, (std::vector<std::string>{"path", "event", "window", "webview", "app",
                                             "resources", "image", "menu", "channel"}));
}

// Every plugin row of the capability set reaches a command of its plugin
// (tray excepted: it is not registered); a command outside the rows does not.
TEST_F(Plugins, KnowEveryAdmittedCommand) {
  int rows = 0;
  for (const auto& [key, entries] : core_->context.access.capabilities.allowed) {
    if (!key.starts_with("plugin:") || key.starts_with("plugin:tray|")) continue;
    ++rows;
    // The commands run with empty arguments, and an error answer is good enough: only a declined
    // command gives nullopt.
    EXPECT_TRUE(call(key)) << key;
  }
  // The terms add up to 80. The count keeps the loop from passing on an empty or shortened
  // capability set, and it has to change whenever a non-tray plugin row is added or removed.
  EXPECT_EQ(rows, 8 + 4 + 5 + 8 + 1 + 22 + 4 + 28);
  // The last key differs from the known "resolve" only in its capital letter: command names are
  // matched by case.
  for (std::string key : {"plugin:app|app_hide", "plugin:window|set_size", "plugin:webview|print",
                          "plugin:channel|fetch", "plugin:path|Resolve"}) {
    EXPECT_FALSE(call(key)) << key;
  }
  EXPECT_EQ(korvo::SHELL_VERSION_COMMAND, "shell_version");
}

TEST_F(Plugins, App) {
  EXPECT_EQ(ok("plugin:app|version"), core_->context.config.version);
  EXPECT_EQ(ok("plugin:app|name"), core_->context.config.product_name);
  EXPECT_EQ(ok("plugin:app|identifier"), core_->context.config.identifier);
  EXPECT_EQ(ok("plugin:app|shell_version"), std::string(shell::plugins::SHELL_VERSION));
  // Null is a successful answer here; ok() would record a failure if the command were declined or
  // gave an error.
  EXPECT_EQ(ok("plugin:app|bundle_type"), nullptr);
  EXPECT_EQ(ok("plugin:app|supports_multiple_windows"), true);
  EXPECT_EQ(ok("plugin:app|register_listener", {{"event", "x"}}), nullptr);
  err("plugin:app|remove_listener", {{"event", "a b"}});
}

TEST_F(Plugins, PathArguments) {
  // The parts are joined to "/a/b/../c" and then normalized, so ".." removes "b".
  EXPECT_EQ(ok("plugin:path|join", {{"paths", {"/a", "b", "../c"}}}), "/a/c");
  EXPECT_EQ(ok("plugin:path|basename", {{"path", "/x/y.txt"}, {"ext", ".txt"}}), "y");
  EXPECT_EQ(ok("plugin:path|is_absolute", {{"path", "/x"}}), true);
  EXPECT_EQ(ok("plugin:path|resolve_directory", {{"directory", "AppConfig"}}),
            std::string(g_get_user_config_dir()) + "/" + core_->context.config.identifier);
  EXPECT_EQ(err("plugin:path|resolve_directory", {{"directory", "Nowhere"}}),
            "unknown path: Nowhere");
  // One element of the wrong type spoils the whole list, and the message names the argument in
  // backquotes, just as it does for a missing one.
  EXPECT_NE(err("plugin:path|join", {{"paths", {"a", 1}}}).find("`paths`"), std::string::npos);
  EXPECT_NE(err("plugin:path|dirname").find("`path`"), std::string::npos);
  // A relative path is resolved against a base that depends on where the test runs, so only the
  // end of the result is compared.
  EXPECT_TRUE(ok("plugin:path|resolve", {{"paths", {"a"}}}).get<std::string>().ends_with("/a"));
}

TEST_F(Plugins, EventNames) {
  // Emitting succeeds although no window exists to receive the event. The name shows the
  // punctuation that is allowed: ':', '/', '_' and '-'.
  EXPECT_EQ(ok("plugin:event|emit", {{"event", "board:changed/1_a-b"}, {"payload", {1, 2}}}),
            nullptr);
  // Empty names, spaces, quotes, brackets, dots and non-ASCII letters are refused, both when
  // sending and when listening.
  for (std::string bad : {"", "a b", "x\")", "é", "a.b"}) {
    err("plugin:event|emit", {{"event", bad}});
    err("plugin:event|listen", {{"event", bad}});
  }
  // This name is well formed, so it is the reserved prefix that gets it refused.
  EXPECT_EQ(err("plugin:event|emit", {{"event", "korvo://update-progress"}}),
            "events under korvo:// are sent by the shell only");
  EXPECT_EQ(err("plugin:event|emit_to", {{"target", "nobody"}, {"event", "x"}}),
            "window not found: nobody");
  // Names have at most 256 bytes; a longer one is refused by every command
  // that takes one.
  const std::string longest(256, 'n');
  const std::string too_long = longest + "n";
  EXPECT_TRUE(ok("plugin:event|listen", {{"event", longest}}).is_number());
  EXPECT_EQ(ok("plugin:event|unlisten", {{"event", longest}, {"id", 1}}), nullptr);
  EXPECT_EQ(ok("plugin:event|emit", {{"event", longest}}), nullptr);
  for (std::string command :
       {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit"}) {
    // The same arguments serve all three commands; the id is there for unlisten.
    EXPECT_EQ(err(command, {{"event", too_long}, {"id", 1}}),
              "invalid event name: longer than 256 bytes")
        << command;
  }
  // The app plugin refuses the same length, but its message does not give the reason.
  EXPECT_EQ(err("plugin:app|register_listener", {{"event", too_long}}), "invalid event name");
  Json first = ok("plugin:event|listen", {{"event", "x"}});
  Json second = ok("plugin:event|listen", {{"event", "x"}});
  // Two listeners of one event in one window get different ids, so that unlisten can remove one
  // and leave the other.
  EXPECT_NE(first, second);
  EXPECT_EQ(ok("plugin:event|unlisten", {{"event", "x"}, {"id", first}}), nullptr);
}

TEST_F(Plugins, WindowCommandsNeedTheWindow) {
  // With no window the lists are empty, which is not an error, while a command that acts on a
  // window fails and names the label it looked for. Without a "label" argument that is the calling
  // window's own, here "main".
  EXPECT_EQ(ok("plugin:window|get_all_windows"), Json::array());
  EXPECT_EQ(err("plugin:window|title"), "window not found: main");
  EXPECT_EQ(err("plugin:window|is_maximized", {{"label", "other"}}), "window not found: other");
  // The platform is the reason given although "main" does not exist either, so this command must
  // not look for the window first.
  EXPECT_EQ(err("plugin:window|activity_name"),
            "activity_name is only available on mobile platforms");
  EXPECT_EQ(ok("plugin:webview|get_all_webviews"), Json::array());
}

TEST_F(Plugins, ImagesAndResources) {
  // 2 x 3 pixels of 4 bytes make 24 values, 0, 10, ... 230, all of which fit in a byte.
  std::vector<int> rgba(size_t{2} * 3 * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<int>(i * 10);
  Json made = ok("plugin:image|new", {{"rgba", rgba}, {"width", 2}, {"height", 3}});
  Json rid = made["rid"];
  // The rest of the test passes this id on, so there is no point in continuing without it.
  ASSERT_TRUE(rid.is_number_unsigned());
  EXPECT_EQ(ok("plugin:image|size", {{"rid", rid}}), (Json{{"width", 2}, {"height", 3}}));
  EXPECT_EQ(ok("plugin:image|rgba", {{"rid", rid}}), Json(rgba));
  // Another window's page does not see this page's resources.
  EXPECT_NE(err("plugin:image|size", {{"rid", rid}}, "private-1").find("not found"),
            std::string::npos);
  EXPECT_NE(err("plugin:resources|close", {{"rid", rid}}, "private-1").find("not found"),
            std::string::npos);
  // The failed close from the other window must have left the image in place, or this close by its
  // owner would fail. Afterwards the id is gone for every command, including a second close.
  EXPECT_EQ(ok("plugin:resources|close", {{"rid", rid}}), nullptr);
  EXPECT_EQ(err("plugin:resources|close", {{"rid", rid}}), "resource not found: " + rid.dump());
  EXPECT_EQ(err("plugin:image|size", {{"rid", rid}}), "resource not found: " + rid.dump());

  // A 1 x 1 image needs exactly 4 values. The rows have too few values, values on either side of
  // 0..255, text in place of an array, and no height.
  for (const Json& bad : {Json{{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}},
                          Json{{"rgba", {1, 2, 3, 256}}, {"width", 1}, {"height", 1}},
                          Json{{"rgba", {1, 2, 3, -1}}, {"width", 1}, {"height", 1}},
                          Json{{"rgba", "AAAA"}, {"width", 1}, {"height", 1}},
                          Json{{"rgba", {1, 2, 3, 4}}, {"width", 1}}}) {
    err("plugin:image|new", bad);
  }
  err("plugin:image|from_bytes", {{"bytes", {1, 2, 3}}});
  EXPECT_NE(err("plugin:image|from_path", {{"path", "/etc/passwd"}}).find("local paths"),
            std::string::npos);
  // Zero is not the id of any resource, and the text "1" is not converted to a number.
  err("plugin:resources|close", {{"rid", 0}});
  err("plugin:resources|close", {{"rid", "1"}});
}

TEST_F(Plugins, Menus) {
  Json menu = ok("plugin:menu|new", {{"kind", "Menu"}})["rid"];
  Json file = ok("plugin:menu|new", {{"kind", "Submenu"}, {"text", "File"}, {"id", "file"}})["rid"];
  Json open = ok("plugin:menu|new", {{"kind", "MenuItem"}, {"text", "Open"}, {"id", "open"}});
  EXPECT_EQ(open["id"], "open");
  Json check = ok("plugin:menu|new", {{"kind", "Check"}, {"text", "Grid"}, {"checked", true}});
  // The id defaults to the decimal text of the resource id.
  EXPECT_EQ(check["id"], check["rid"].dump());  // an id of its own when none is given

  // "items" may be an array of ids, as here, or a single id, as in the next call.
  EXPECT_EQ(ok("plugin:menu|append", {{"rid", file}, {"items", {open["rid"], check["rid"]}}}),
            nullptr);
  EXPECT_EQ(ok("plugin:menu|append", {{"rid", menu}, {"items", file}}), nullptr);
  Json items = ok("plugin:menu|items", {{"rid", file}});
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], (Json{{"rid", open["rid"]}, {"kind", "MenuItem"}, {"id", "open"}}));
  // The search goes down into submenus: "open" lies in "file", which lies in the menu. An id that
  // is not found gives null, not an error.
  EXPECT_EQ(ok("plugin:menu|get", {{"rid", menu}, {"id", "open"}})["rid"], open["rid"]);
  EXPECT_EQ(ok("plugin:menu|get", {{"rid", menu}, {"id", "none"}}), nullptr);

  EXPECT_EQ(ok("plugin:menu|text", {{"rid", open["rid"]}}), "Open");
  ok("plugin:menu|set_text", {{"rid", open["rid"]}, {"text", "Open…"}});
  EXPECT_EQ(ok("plugin:menu|text", {{"rid", open["rid"]}}), "Open…");
  ok("plugin:menu|set_enabled", {{"rid", open["rid"]}, {"enabled", false}});
  EXPECT_EQ(ok("plugin:menu|is_enabled", {{"rid", open["rid"]}}), false);
  EXPECT_EQ(ok("plugin:menu|is_checked", {{"rid", check["rid"]}}), true);
  ok("plugin:menu|set_checked", {{"rid", check["rid"]}, {"checked", false}});
  EXPECT_EQ(ok("plugin:menu|is_checked", {{"rid", check["rid"]}}), false);
  // A plain item has no checked state, so asking for it is an error and not false.
  EXPECT_EQ(err("plugin:menu|is_checked", {{"rid", open["rid"]}}),
            "resource " + open["rid"].dump() + " is not a check item");
  // Both the "CmdOrCtrl+O" form and GTK's "<Control>q" form are accepted, and so is null; an
  // unknown modifier is an error.
  ok("plugin:menu|set_accelerator", {{"rid", open["rid"]}, {"accelerator", "CmdOrCtrl+O"}});
  ok("plugin:menu|set_accelerator", {{"rid", open["rid"]}, {"accelerator", "<Control>q"}});
  ok("plugin:menu|set_accelerator", {{"rid", open["rid"]}, {"accelerator", nullptr}});
  err("plugin:menu|set_accelerator", {{"rid", open["rid"]}, {"accelerator", "Hyper+Q"}});

  // The submenu holds open, check. Prepending gives check, open, check, and inserting at 1 gives
  // check, open, open, check, so an item may occur more than once. Position 9 lies beyond the end
  // and changes nothing, which leaves 4.
  ok("plugin:menu|prepend", {{"rid", file}, {"items", check["rid"]}});
  ok("plugin:menu|insert", {{"rid", file}, {"items", {open["rid"]}}, {"position", 1}});
  err("plugin:menu|insert", {{"rid", file}, {"items", {open["rid"]}}, {"position", 9}});
  EXPECT_EQ(ok("plugin:menu|items", {{"rid", file}}).size(), 4u);
  // Taking out position 0 leaves open, open, check. Unlike insert, remove_at answers a position
  // beyond the end with null. Removing by item then drops one of the two equal entries, which
  // leaves 2.
  EXPECT_EQ(ok("plugin:menu|remove_at", {{"rid", file}, {"position", 0}})["rid"], check["rid"]);
  EXPECT_EQ(ok("plugin:menu|remove_at", {{"rid", file}, {"position", 7}}), nullptr);
  ok("plugin:menu|remove", {{"rid", file}, {"item", open["rid"]}});
  EXPECT_EQ(ok("plugin:menu|items", {{"rid", file}}).size(), 2u);

  // No cycles, no menu inside a menu, items only in containers.
  EXPECT_EQ(err("plugin:menu|append", {{"rid", file}, {"items", file}}),
            "a submenu cannot be put inside itself");
  // The new submenu already contains "file", so adding it to "file" would close a loop one level
  // down. Comparing only the two ids would miss that.
  Json inner = ok("plugin:menu|new", {{"kind", "Submenu"}, {"items", {file}}})["rid"];
  EXPECT_EQ(err("plugin:menu|append", {{"rid", file}, {"items", inner}}),
            "a submenu cannot be put inside itself");
  err("plugin:menu|append", {{"rid", file}, {"items", menu}});
  // A plain item cannot hold other items.
  err("plugin:menu|append", {{"rid", open["rid"]}, {"items", check["rid"]}});
  err("plugin:menu|new", {{"kind", "Tray"}});
  err("plugin:menu|new", {{"kind", "Predefined"}, {"item", "Quit"}});

  // The default menu has a single submenu, "Edit", with five entries.
  Json standard = ok("plugin:menu|create_default");
  Json edit = ok("plugin:menu|items", {{"rid", standard["rid"]}});
  ASSERT_EQ(edit.size(), 1u);
  EXPECT_EQ(ok("plugin:menu|text", {{"rid", edit[0]["rid"]}}), "Edit");
  EXPECT_EQ(ok("plugin:menu|items", {{"rid", edit[0]["rid"]}}).size(), 5u);

  EXPECT_EQ(err("plugin:menu|set_as_help_menu_for_nsapp", {{"rid", menu}}),
            "set_as_help_menu_for_nsapp is only available on macOS");
  // The menu exists, so the missing window is what stops the popup.
  EXPECT_EQ(err("plugin:menu|popup", {{"rid", menu}}), "window not found: main");
}

// Each submenu holds the next one twice: 2^60 paths through 61 nodes, which
// the cycle check and the search by id must not follow one by one.
TEST_F(Plugins, SharedSubmenusAreWalkedOnce) {
  std::vector<Json> chain;
  for (int i = 0; i <= 60; ++i) {
    chain.push_back(
        ok("plugin:menu|new", {{"kind", "Submenu"}, {"id", "s" + std::to_string(i)}})["rid"]);
  }
  // Linked from the bottom up, so each submenu is already complete when it is added to its parent.
  // The cycle check then has the whole rest of the chain below the added item to look through.
  for (int i = 59; i >= 0; --i) {
    ok("plugin:menu|append", {{"rid", chain[i]}, {"items", {chain[i + 1], chain[i + 1]}}});
  }
  // A search that finds nothing is the worst case, since it cannot stop early. The next one has to
  // reach the deepest node.
  EXPECT_EQ(ok("plugin:menu|get", {{"rid", chain[0]}, {"id", "none"}}), nullptr);
  EXPECT_EQ(ok("plugin:menu|get", {{"rid", chain[0]}, {"id", "s60"}})["rid"], chain[60]);
  // The last submenu lies 60 levels below the first, so this check has to get to the bottom to
  // find the loop.
  EXPECT_EQ(err("plugin:menu|append", {{"rid", chain[60]}, {"items", chain[0]}}),
            "a submenu cannot be put inside itself");
}

}  // namespace
