// Path texts of the path plugin, and the user's base directories.
#include "shell/plugins/path.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

namespace paths = shell::plugins::paths;

struct Case {
  std::string in;
  std::string out;
};

TEST(PluginPath, Normalize) {
  // A trailing slash is kept and repeated ones are merged. ".." removes the part before it: in
  // "a/../../b" the first one cancels "a" and the second stays, giving "../b". At the root there
  // is nothing above, so it is dropped.
  for (const Case& c : std::vector<Case>{{"", "."},
                                         {".", "."},
                                         {"/", "/"},
                                         {"//a//b/./c/..//", "/a/b/"},
                                         {"a/../", "./"},
                                         {"a/..", "."},
                                         {"../../a", "../../a"},
                                         {"a/../../b", "../b"},
                                         {"/../a", "/a"},
                                         {"/a/b/../../..", "/"},
                                         {"./a/./b", "a/b"}}) {
    EXPECT_EQ(paths::normalize(c.in), c.out) << c.in;
  }
}

TEST(PluginPath, Join) {
  EXPECT_EQ(paths::join({}), ".");
  EXPECT_EQ(paths::join({"", ""}), ".");
  // Empty parts are skipped, and the rest, "a/../b", is normalized to "b".
  EXPECT_EQ(paths::join({"a", "", "../b"}), "b");
  EXPECT_EQ(paths::join({"/", "a"}), "/a");
  // A later part that starts with a slash does not start over, as it would in resolve().
  EXPECT_EQ(paths::join({"/a/", "/b/", "c.txt"}), "/a/b/c.txt");
  EXPECT_EQ(paths::join({"a", "..", ".."}), "..");
}

TEST(PluginPath, Resolve) {
  EXPECT_EQ(paths::resolve({}, "/work"), "/work");
  // The last absolute part wins, so "a" and the working directory are ignored; "c/.." then cancels
  // itself out.
  EXPECT_EQ(paths::resolve({"a", "/b", "c/.."}, "/w"), "/b");
  EXPECT_EQ(paths::resolve({"a/b/", "../c"}, "/w"), "/w/a/c");
  // Unlike normalize(), resolve() drops the trailing slash.
  EXPECT_EQ(paths::resolve({"/x", "", "y/"}, "/w"), "/x/y");
  EXPECT_EQ(paths::resolve({"../../.."}, "/w"), "/");
}

TEST(PluginPath, DirnameExtnameBasename) {
  // Trailing slashes do not count as a part of their own, so "/a/b/" has the parent "/a" and "a/"
  // has ".".
  for (const Case& c : std::vector<Case>{{"", "."},
                                         {"a", "."},
                                         {"a/", "."},
                                         {"/", "/"},
                                         {"/a", "/"},
                                         {"//a", "/"},
                                         {"/a/b/", "/a"},
                                         {"a//b", "a"}}) {
    EXPECT_EQ(paths::dirname(c.in), c.out) << c.in;
  }
  // The extension starts at the last dot of the last part, and a dot at the very start does not
  // count: ".a" has none, but "..a" has ".a". The name ".." is an exception and has none.
  for (const Case& c : std::vector<Case>{{"a.b.c", ".c"},
                                         {"a.", "."},
                                         {".a", ""},
                                         {".a.b", ".b"},
                                         {"..", ""},
                                         {"..a", ".a"},
                                         {"a", ""},
                                         {"x.d/a", ""},
                                         {"a.b/", ".b"}}) {
    EXPECT_EQ(paths::extname(c.in), c.out) << c.in;
  }
  EXPECT_EQ(paths::basename("/a/b.html"), "b.html");
  // The trailing slash goes first, so that the suffix is found at the end.
  EXPECT_EQ(paths::basename("/a/b.html/", ".html"), "b");
  // The suffix is plain text and need not begin with a dot; it is removed once, so "aaa" without
  // "a" is "aa".
  EXPECT_EQ(paths::basename("/a/b.html", "html"), "b.");
  EXPECT_EQ(paths::basename("aaa", "a"), "aa");
  EXPECT_EQ(paths::basename(".html", ".html"), ".html");  // never emptied
  EXPECT_EQ(paths::basename("///"), "");
  EXPECT_EQ(paths::basename(""), "");
  EXPECT_TRUE(paths::is_absolute("/a"));
  EXPECT_FALSE(paths::is_absolute("a/b"));
  EXPECT_FALSE(paths::is_absolute(""));
}

TEST(PluginPath, BaseDirectories) {
  const std::string id = "com.example.app";
  EXPECT_EQ(paths::base_directory("Home", id), g_get_home_dir());
  EXPECT_EQ(paths::base_directory("Config", id), g_get_user_config_dir());
  EXPECT_EQ(paths::base_directory("AppConfig", id),
            std::string(g_get_user_config_dir()) + "/" + id);
  EXPECT_EQ(paths::base_directory("AppData", id), std::string(g_get_user_data_dir()) + "/" + id);
  EXPECT_EQ(paths::base_directory("AppLocalData", id), paths::base_directory("AppData", id));
  EXPECT_EQ(paths::base_directory("AppCache", id), std::string(g_get_user_cache_dir()) + "/" + id);
  EXPECT_EQ(paths::base_directory("AppLog", id),
            std::string(g_get_user_data_dir()) + "/" + id + "/logs");
  EXPECT_EQ(paths::base_directory("Temp", id), g_get_tmp_dir());
  // Names must match exactly, including case; any other gives nullopt and not some default
  // directory.
  for (const char* name : {"home", "", "App", "Executable", "../Home"}) {
    EXPECT_EQ(paths::base_directory(name, id), std::nullopt) << name;
  }

  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied before the variable is changed, because setenv and unsetenv may invalidate the pointer
  // from getenv.
  std::string before = saved != nullptr ? saved : "";
  setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
  // The variable changes twice within one process, so the lookup must read it on every call and
  // not keep an earlier value.
  EXPECT_EQ(paths::base_directory("Runtime", id), "/run/user/4242");
  unsetenv("XDG_RUNTIME_DIR");
  // Without the variable there is no runtime directory, and no other takes its place.
  EXPECT_EQ(paths::base_directory("Runtime", id), std::nullopt);
  // If the variable was unset at the start, the unsetenv above has already restored that state.
  if (saved != nullptr) setenv("XDG_RUNTIME_DIR", before.c_str(), 1);
}

}  // namespace
