// The program's manifests and capability set as built, and the access check
// over that real set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/access_rules.h"
#include "product_config.h"
#include "shell/acl.h"

namespace {

using korvo::product::PLATFORM_DOMAIN;
using korvo::product::PLATFORM_ORIGIN;
using korvo::product::SIBLING_ORIGIN;
using shell::AccessEntry;
using shell::CallOrigin;

// Built on the first call and kept until the program ends, so entry pointers taken from it in
// granting() stay valid from one test to the next.
const shell::AccessRules& rules() {
  static const shell::AccessRules built = korvo::build_access_rules();
  return built;
}

// Must stay in byte order, because it is compared position by position with the built map's keys.
// A new command goes in at its sorted place: "korvo_signin_forget" stands before
// "korvo_signin_forget_here", as a prefix sorts first.
const std::vector<std::string_view> OWN = {
    "korvo_app_ready",
    "korvo_gate_open",
    "korvo_gate_show",
    "korvo_open_app_window",
    "korvo_open_window",
    "korvo_signin_forget",
    "korvo_signin_forget_here",
    "korvo_signin_mint",
    "korvo_signin_share",
    "korvo_signin_state",
    "korvo_update_begin",
    "korvo_update_chunk",
    "korvo_update_install",
    "korvo_window_ctl",
    "qolt_devtools",
    "qolt_private_window",
    "qolt_set_options",
    "tts_available",
    "tts_speak",
    "tts_stop",
};

std::string host_of(std::string_view origin) {
  return std::string(origin.substr(origin.find("//") + 2));
}

// A URL that does not parse fails the test here, so a refusal expected in the table has to come
// from the access check and not from the parser.
CallOrigin remote(const std::string& url) {
  auto parsed = weburl::Url::parse(url);
  EXPECT_TRUE(parsed) << url;
  return CallOrigin{CallOrigin::Remote{*parsed}};
}

const CallOrigin LOCAL{CallOrigin::Local{}};

// Positions (1-based) of the granting entries of `key`, or empty when refused.
std::vector<int> granting(std::string_view key, std::string_view window, const CallOrigin& origin) {
  const auto& set = rules().capabilities;
  // The one label goes in for both name arguments, so these tests do not cover a case where the
  // two differ.
  auto granted = shell::check_command_access(set, key, window, window, origin);
  std::vector<int> out;
  if (!granted) return out;
  auto it = set.allowed.find(key);
  EXPECT_NE(it, set.allowed.end());
  // A position is the distance from the start of the key's own row: a pointer to data() + 2 gives
  // 3. This works only while the check returns pointers into that vector and not to copies.
  for (const AccessEntry* e : *granted) out.push_back(static_cast<int>(e - it->second.data()) + 1);
  // Callers read an empty result as a refusal, so a grant without entries would pass for one if it
  // were not caught here.
  EXPECT_FALSE(out.empty()) << "a grant lists its entries";
  return out;
}

TEST(CapabilitySet, OwnKeysAreTheTwentyCommands) {
  const auto& set = rules().capabilities;
  std::vector<std::string_view> own_keys;
  for (const auto& [key, entries] : set.allowed) {
    // Plugin keys share the map with the own commands; plugin_permissions_test.cpp compares those.
    if (!key.starts_with("plugin:")) own_keys.push_back(key);
  }
  EXPECT_EQ(own_keys, OWN);  // sorted by byte order
  // The program's own list is held to the same names in the same order, so a command added to the
  // list or to the capability alone fails.
  EXPECT_EQ(std::vector<std::string_view>(korvo::OWN_COMMANDS.begin(), korvo::OWN_COMMANDS.end()),
            OWN);
  // With no deny rows, a refusal in the later tests means that no allow entry matched.
  EXPECT_TRUE(set.denied.empty());
  EXPECT_TRUE(set.app_manifest);
}

TEST(CapabilitySet, EveryOwnKeyHasTheFourEntriesInOrder) {
  const std::string any_subdomain = "https://*." + std::string(PLATFORM_DOMAIN);
  const std::vector<std::string> remotes = {std::string(PLATFORM_ORIGIN),
                                            std::string(SIBLING_ORIGIN), any_subdomain};
  const std::vector<std::string> globs = {"main", "korvo-battle-*", "private-*"};
  for (std::string_view key : OWN) {
    SCOPED_TRACE(key);
    const auto& entries = rules().capabilities.allowed.at(std::string(key));
    // Stops the test on a wrong size, because the loop below indexes entries 1 to 3.
    ASSERT_EQ(entries.size(), 4U);
    EXPECT_TRUE(std::holds_alternative<shell::LocalContext>(entries[0].context));
    // Entry 0 is the local one, so entry i pairs with remotes[i - 1]: entries[2] must hold the
    // sibling origin, and a failure calls it "entry 3". The order matters, because the grant tests
    // below name entries by these 1-based positions.
    for (size_t i = 1; i < 4; ++i) {
      const auto* r = std::get_if<shell::RemotePattern>(&entries[i].context);
      ASSERT_NE(r, nullptr) << "entry " << i + 1;
      EXPECT_EQ(r->source, remotes[i - 1]);
    }
    for (const AccessEntry& e : entries) {
      std::vector<std::string> sources;
      // Compares only the text of the patterns; what they match is tried in
      // GrantsByOriginAndWindow.
      for (const shell::Glob& g : e.windows) sources.push_back(g.source());
      EXPECT_EQ(sources, globs);
      EXPECT_TRUE(e.webviews.empty());
      EXPECT_FALSE(e.scope_id);
    }
  }
}

TEST(Manifests, AppManifestHoldsAnAllowAndADenyPerCommand) {
  const auto& manifests = rules().manifests;
  ASSERT_TRUE(manifests.contains("__app-acl__"));
  const shell::PermissionManifest& app = manifests.find("__app-acl__")->second;
  EXPECT_FALSE(app.default_set);
  EXPECT_TRUE(app.permission_sets.empty());
  // Twenty commands with an allow and a deny each make 40, so once the lookups below succeed there
  // is no room for an extra permission.
  EXPECT_EQ(app.permissions.size(), 40U);
  for (std::string_view command : OWN) {
    std::string dashed(command);
    // Only the identifier takes dashes: "korvo_app_ready" is looked up as "allow-korvo-app-ready",
    // while the command listed inside keeps its underscores.
    for (char& c : dashed) c = c == '_' ? '-' : c;
    SCOPED_TRACE(dashed);
    const auto& allow = app.permissions.at("allow-" + dashed);
    const auto& deny = app.permissions.at("deny-" + dashed);
    EXPECT_EQ(allow.identifier, "allow-" + dashed);
    EXPECT_EQ(allow.commands_allowed, std::vector<std::string>{std::string(command)});
    EXPECT_TRUE(allow.commands_denied.empty());
    EXPECT_EQ(deny.identifier, "deny-" + dashed);
    EXPECT_TRUE(deny.commands_allowed.empty());
    EXPECT_EQ(deny.commands_denied, std::vector<std::string>{std::string(command)});
    for (const auto* p : {&allow, &deny}) {
      EXPECT_FALSE(p->version);
      EXPECT_FALSE(p->description);
    }
  }
  // The loop above makes its names with its own replacement; this holds the program's function to
  // a literal result.
  EXPECT_EQ(korvo::permission_identifier("allow-", "korvo_signin_forget_here"),
            "allow-korvo-signin-forget-here");
}

TEST(Manifests, CoreDefaultSetHasItsNineMembersInOrder) {
  const shell::PermissionManifest& core = rules().manifests.at("core");
  ASSERT_TRUE(core.default_set);
  EXPECT_EQ(core.default_set->identifier, "default");
  EXPECT_EQ(core.default_set->description, "");
  EXPECT_EQ(core.default_set->permissions,
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}));
  // This manifest defines no permission itself and only names the default sets of others.
  EXPECT_TRUE(core.permissions.empty());
  EXPECT_TRUE(core.permission_sets.empty());
}

TEST(CapabilitySet, GrantsByOriginAndWindow) {
  const std::string app = host_of(PLATFORM_ORIGIN);
  const std::string sibling = host_of(SIBLING_ORIGIN);
  const std::string domain(PLATFORM_DOMAIN);
  struct Case {
    std::string url;
    std::string window;
    std::vector<int> entries;  // empty: refused
  };
  // Entry 2 is the platform origin, 3 the sibling and 4 any subdomain. The application host
  // matches 2 and also 4, hence {2, 4}, while "deep.sub." matches only 4, so the star spans
  // several labels. The bare domain has no label before the dot and is refused. For windows, the
  // star may match nothing ("private-"), but case, a trailing space and the dash before the star
  // all count.
  const std::vector<Case> table = {
      {"https://" + app + "/app/construction", "main", {2, 4}},
      {"https://" + app + "/app/construction?standalone=1#x", "main", {2, 4}},
      {"https://" + app + ":443/other", "main", {2, 4}},  // the default port
      {"https://" + app + "/", "korvo-battle-", {2, 4}},
      {"https://" + app + "/", "korvo-battle-3", {2, 4}},
      {"https://" + app + "/", "private-", {2, 4}},
      {"https://" + app + "/", "private-x", {2, 4}},
      {"https://" + sibling + "/signin", "main", {3, 4}},
      {"https://deep.sub." + domain + "/", "main", {4}},
      {"https://a.b.c." + domain + "/p", "main", {4}},
      {"https://" + app + "/", "korvo-game", {}},
      {"https://" + app + "/", "Main", {}},
      {"https://" + app + "/", "main ", {}},
      {"https://" + app + "/", "", {}},
      {"https://" + app + "/", "korvo-battle", {}},
      {"http://" + app + "/app/construction", "main", {}},
      {"https://" + app + ":8443/app/construction", "main", {}},
      {"https://" + domain + "/", "main", {}},
      {"https://evil" + domain + "/", "main", {}},
      {"https://" + domain + ".evil.test/", "main", {}},
      {"https://other.test/", "main", {}},
      {"wss://" + app + "/", "main", {}},
      {"korvo://localhost/index.html", "main", {}},  // only the shell's own pages are Local
  };
  for (const Case& c : table) {
    // One command is enough here, as the test of the four entries shows that the own keys have
    // like rows.
    EXPECT_EQ(granting("korvo_window_ctl", c.window, remote(c.url)), c.entries)
        << c.url << " in `" << c.window << "`";
  }
}

TEST(CapabilitySet, LocalPagesAreGrantedByTheFirstEntryAlone) {
  EXPECT_EQ(granting("korvo_app_ready", "main", LOCAL), std::vector<int>{1});
  EXPECT_EQ(granting("tts_stop", "private-1", LOCAL), std::vector<int>{1});
  // Being local does not lift the window rule: a label that matches no glob is refused here too.
  EXPECT_TRUE(granting("korvo_app_ready", "korvo-game", LOCAL).empty());
  EXPECT_TRUE(granting("korvo_app_ready", "Main", LOCAL).empty());
}

TEST(CapabilitySet, NamesInNoMapAreRefused) {
  const CallOrigin own = remote(std::string(PLATFORM_ORIGIN) + "/app/construction");
  // Near misses of real keys: wrong case, a trailing space or tab, a bare prefix, an unknown
  // plugin or plugin command, and the empty name.
  for (std::string_view key : {"korvo_nope", "korvo_", "TTS_STOP", "tts_stop ", "Tts_stop",
                               "korvo_window_ctl\t", "plugin:window|nope", "plugin:nope|x", ""}) {
    EXPECT_TRUE(granting(key, "main", own).empty()) << "`" << key << "`";
    EXPECT_TRUE(granting(key, "main", LOCAL).empty()) << "`" << key << "`";
  }
  // The same origin and window do get a grant for real keys, so the refusals above are due to the
  // names.
  for (std::string_view key : {"qolt_devtools", "qolt_private_window", "qolt_set_options"}) {
    EXPECT_EQ(granting(key, "main", own), (std::vector<int>{2, 4})) << key;
  }
}

}  // namespace
