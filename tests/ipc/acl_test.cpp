// Label globs and the access check over hand-made capability sets.
#include "shell/acl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using shell::AccessEntry;
using shell::CallOrigin;
using shell::CapabilitySet;
using shell::Glob;

// For patterns that must compile. The expectation does not stop the function, and the result is
// dereferenced either way, so bad patterns go to Glob::compile directly.
Glob glob(std::string_view pattern) {
  auto g = Glob::compile(pattern);
  EXPECT_TRUE(g) << pattern;
  return *g;
}

// A call coming from a page at this URL; the text has to parse, as its value is used right after
// the check.
CallOrigin remote(std::string_view url) {
  auto parsed = weburl::Url::parse(url);
  EXPECT_TRUE(parsed) << url;
  return CallOrigin{CallOrigin::Remote{*parsed}};
}

const CallOrigin LOCAL{CallOrigin::Local{}};

// An allowed or denied entry for pages whose URL matches the pattern. Window and webview globs are
// separate lists; the second is empty unless given.
AccessEntry remote_entry(std::string_view pattern, std::vector<Glob> windows,
                         std::vector<Glob> webviews = {}) {
  auto compiled = weburl::compile_remote_pattern(pattern);
  EXPECT_TRUE(compiled) << pattern;
  return {shell::RemotePattern{std::string(pattern), *compiled}, std::move(windows),
          std::move(webviews), std::nullopt};
}

// The counterpart for the app's own pages: it has no URL pattern and here carries window globs
// alone.
AccessEntry local_entry(std::vector<Glob> windows) {
  return {shell::LocalContext{}, std::move(windows), {}, std::nullopt};
}

TEST(Glob, MatchesWholeLabelCaseSensitively) {
  struct Case {
    std::string_view pattern;
    std::string_view label;
    bool matches;
  };
  // A star may match nothing, so korvo-battle-* takes "korvo-battle-" but not "korvo-battle". For
  // a*c on "abcbc" the star has to reach past the first c to the last. In a class, a ] in first
  // place and a - in last place stand for themselves, and both ! and ^ negate.
  const std::vector<Case> table = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "MAIN", false},
      {"main", "main ", false},
      {"main", " main", false},
      {"main", "mainx", false},
      {"main", "mai", false},
      {"main", "", false},
      {"korvo-battle-*", "korvo-battle-", true},
      {"korvo-battle-*", "korvo-battle-7", true},
      {"korvo-battle-*", "korvo-battle-a-b", true},
      {"korvo-battle-*", "korvo-battle", false},
      {"korvo-battle-*", "Korvo-battle-1", false},
      {"korvo-battle-*", "x-korvo-battle-1", false},
      {"private-*", "private-", true},
      {"private-*", "private-tab", true},
      {"private-*", "korvo-game", false},
      {"*", "", true},
      {"*", "anything", true},
      {"a*b*c", "abc", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbYcZ", false},
      {"a*c", "abcbc", true},
      {"?", "a", true},
      {"?", "", false},
      {"?", "ab", false},
      {"w-??", "w-12", true},
      {"w-??", "w-1", false},
      {"w-[0-9]", "w-5", true},
      {"w-[0-9]", "w-a", false},
      {"w-[!0-9]", "w-a", true},
      {"w-[!0-9]", "w-5", false},
      {"w-[^0-9]", "w-5", false},
      {"w-[abc]", "w-b", true},
      {"w-[abc]", "w-d", false},
      {"w-[abc]", "w-B", false},
      {"w-[]]", "w-]", true},
      {"w-[a-]", "w--", true},
      {"w-[a-]", "w-b", false},
      {"[a-c]*", "cat", true},
      {"[a-c]*", "dog", false},
  };
  for (const Case& c : table) {
    EXPECT_EQ(glob(c.pattern).matches(c.label), c.matches)
        << "pattern `" << c.pattern << "` label `" << c.label << "`";
  }
}

TEST(Glob, UnclosedClassDoesNotCompile) {
  // In "w-[]" the bracket right after the opening one is a member of the class, so the class is
  // never closed.
  for (std::string_view pattern : {"[", "main-[", "w-[0-9", "w-[!", "w-[]"}) {
    auto g = Glob::compile(pattern);
    ASSERT_FALSE(g) << pattern;
    // The message has to name the pattern, so that a bad entry can be found from the error.
    EXPECT_NE(g.error().message.find(std::string(pattern)), std::string::npos) << g.error().message;
  }
  ASSERT_TRUE(Glob::compile("w-[0-9]-[ab]"));
  EXPECT_EQ(glob("w-[0-9]").source(), "w-[0-9]");
}

TEST(CheckCommandAccess, NameIsLookedUpExactly) {
  CapabilitySet set;
  set.allowed["tts_stop"].push_back(local_entry({glob("main")}));
  EXPECT_TRUE(check_command_access(set, "tts_stop", "main", "main", LOCAL));
  // No trimming, case folding or prefix match is applied to the command name; a trailing newline
  // is enough to miss the entry.
  for (std::string_view key : {"TTS_STOP", "tts_stop ", " tts_stop", "tts_sto", "tts_stop\n", ""}) {
    EXPECT_FALSE(check_command_access(set, key, "main", "main", LOCAL)) << "`" << key << "`";
  }
}

TEST(CheckCommandAccess, ContextMustMatchTheOrigin) {
  CapabilitySet set;
  set.allowed["c"].push_back(local_entry({glob("main")}));
  // The pattern names no path, so it covers the site's other paths as well, such as /x below.
  set.allowed["r"].push_back(remote_entry("https://app.example.test", {glob("main")}));
  EXPECT_TRUE(check_command_access(set, "c", "main", "main", LOCAL));
  // The window matches in both refused calls; what differs is the kind of origin. A local entry
  // grants nothing to a remote page, and a remote entry nothing to a local one.
  EXPECT_FALSE(check_command_access(set, "c", "main", "main", remote("https://app.example.test/")));
  EXPECT_FALSE(check_command_access(set, "r", "main", "main", LOCAL));
  EXPECT_TRUE(check_command_access(set, "r", "main", "main", remote("https://app.example.test/x")));
}

TEST(CheckCommandAccess, WebviewGlobsGrantBesideWindowGlobs) {
  CapabilitySet set;
  set.allowed["c"].push_back(local_entry({glob("main")}));
  set.allowed["c"].back().webviews = {glob("pane-*")};
  // Either list is enough: here the window "other" matches nothing, but the webview "pane-1"
  // matches pane-*. The next call passes by its window alone, and the last one matches neither
  // list.
  EXPECT_TRUE(check_command_access(set, "c", "other", "pane-1", LOCAL));
  EXPECT_TRUE(check_command_access(set, "c", "main", "other", LOCAL));
  EXPECT_FALSE(check_command_access(set, "c", "other", "other", LOCAL));
}

TEST(CheckCommandAccess, GrantsAreListedInSetOrder) {
  CapabilitySet set;
  // The result holds pointers into this vector, so the entries are all added before the check; a
  // later push_back could move them.
  auto& entries = set.allowed["c"];
  entries.push_back(remote_entry("https://a.example.test", {glob("main")}));
  entries.push_back(remote_entry("https://*.example.test", {glob("x")}));
  entries.push_back(remote_entry("https://*.example.test", {glob("m*")}));
  entries.push_back(remote_entry("https://a.example.test", {glob("main")}));
  auto granted = check_command_access(set, "c", "main", "main", remote("https://a.example.test/"));
  ASSERT_TRUE(granted);
  // The second entry matches the URL but its glob x does not match the window main, so it is left
  // out. The other three keep their order, and the fourth is listed although it equals the first.
  EXPECT_EQ(*granted, (std::vector<const AccessEntry*>{entries.data(), &entries[2], &entries[3]}));
}

TEST(CheckCommandAccess, DeniedEntryThatMatchesRefusesTheCall) {
  CapabilitySet set;
  // This entry allows any window on any host under example.test, so the refusal below comes from
  // the denied entry alone.
  set.allowed["c"].push_back(remote_entry("https://*.example.test", {glob("*")}));
  set.denied["c"].push_back(remote_entry("https://bad.example.test", {glob("main")}));
  // Denied for that origin and window.
  EXPECT_FALSE(check_command_access(set, "c", "main", "main", remote("https://bad.example.test/")));
  // The denied entry does not match another window or origin; the allowed one still grants.
  EXPECT_TRUE(check_command_access(set, "c", "side", "side", remote("https://bad.example.test/")));
  EXPECT_TRUE(check_command_access(set, "c", "main", "main", remote("https://ok.example.test/")));

  // A denied key with no allowed entry stays refused; a denied entry for another key changes
  // nothing.
  set.denied["d"].push_back(local_entry({glob("main")}));
  // The key d has no allowed entry, so it would be refused even without the denied one.
  EXPECT_FALSE(check_command_access(set, "d", "main", "main", LOCAL));
  set.allowed["e"].push_back(local_entry({glob("main")}));
  EXPECT_TRUE(check_command_access(set, "e", "main", "main", LOCAL));
}

TEST(CheckCommandAccess, KeyWithNoEntriesIsRefused) {
  CapabilitySet set;
  // Indexing creates the key with an empty list, which must be treated like a key that is absent.
  set.allowed["c"];
  EXPECT_FALSE(check_command_access(set, "c", "main", "main", LOCAL));
}

}  // namespace
