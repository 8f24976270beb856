// The nine plugin manifests and their capability rows as built, against the
// expected rows in plugin_permissions.txt.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/access_rules.h"
#include "shell/acl.h"

namespace {

// One data row without its manifest name. A command with "-" still has its two permissions, but no
// capability row is expected for it.
struct Row {
  std::string position;  // "1", "2", ... in the default set, or "-"
  std::string command;
  std::string allow;
  std::string deny;
};

// Rows by manifest key, each manifest's rows in file order.
std::map<std::string, std::vector<Row>> expected_rows() {
  std::map<std::string, std::vector<Row>> out;
  std::ifstream in(PLUGIN_PERMISSIONS_FILE);
  EXPECT_TRUE(in) << PLUGIN_PERMISSIONS_FILE;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.front() == '#') continue;
    std::istringstream fields(line);
    std::string manifest;
    Row row;
    std::string extra;
    fields >> manifest >> row.position >> row.command >> row.allow >> row.deny;
    // Demands exactly five fields: with four the stream has already failed, and with six the extra
    // read succeeds. Either way the row is reported with its text.
    EXPECT_TRUE(fields && !(fields >> extra)) << "bad row: " << line;
    out[manifest].push_back(row);
  }
  return out;
}

const shell::AccessRules& rules() {
  static const shell::AccessRules built = korvo::build_access_rules();
  return built;
}

// "plugin:<plugin>|" for the manifest "core:<plugin>".
std::string key_prefix(const std::string& manifest) {
  // "core:window" gives "plugin:window|", to which the caller adds the command. A name without a
  // colon would be kept whole, since npos + 1 is 0.
  return "plugin:" + manifest.substr(manifest.find(':') + 1) + "|";
}

TEST(PluginPermissions, ManifestsHoldTheExpectedPermissionsAndDefaultSets) {
  const auto expected = expected_rows();
  // A missing or empty file ends the test here, before the loops could pass with nothing to
  // compare.
  ASSERT_EQ(expected.size(), 9U);

  std::vector<std::string> plugin_keys;
  for (const auto& [key, manifest] : rules().manifests) {
    // The colon keeps out the "core" manifest itself, which has its own test in
    // capability_set_test.cpp.
    if (key.starts_with("core:")) plugin_keys.push_back(key);
  }
  std::vector<std::string> expected_keys;
  expected_keys.reserve(expected.size());
  for (const auto& [key, rows] : expected) expected_keys.push_back(key);
  EXPECT_EQ(plugin_keys, expected_keys);

  std::size_t permissions = 0;
  for (const auto& [key, rows] : expected) {
    SCOPED_TRACE(key);
    auto found = rules().manifests.find(key);
    ASSERT_NE(found, rules().manifests.end());
    const shell::PermissionManifest& manifest = found->second;

    // Every allow identifier sorts before every deny one, each group by byte order.
    std::vector<std::string> allows;
    std::vector<std::string> denies;
    std::vector<std::string> members;
    for (const Row& row : rows) {
      allows.push_back(row.allow);
      denies.push_back(row.deny);
      if (row.position != "-") {
        // Numbered rows must count up in file order: with two members collected, the next numbered
        // row has to say "3". Rows marked "-" use up no number. The order collected here is the
        // one the default set must have.
        EXPECT_EQ(row.position, std::to_string(members.size() + 1)) << row.command;
        members.push_back(row.allow);
      }
    }
    std::sort(allows.begin(), allows.end());
    std::sort(denies.begin(), denies.end());
    allows.insert(allows.end(), denies.begin(), denies.end());
    std::vector<std::string> built;
    for (const auto& [id, permission] : manifest.permissions) built.push_back(id);
    // Comparing the full lists catches an extra permission as well as a missing one.
    EXPECT_EQ(built, allows);
    permissions += manifest.permissions.size();

    for (const Row& row : rows) {
      SCOPED_TRACE(row.command);
      for (const std::string& id : {row.allow, row.deny}) {
        auto p = manifest.permissions.find(id);
        ASSERT_NE(p, manifest.permissions.end()) << id;
        const std::vector<std::string> one{row.command};
        const bool allow = id == row.allow;
        EXPECT_EQ(p->second.identifier, id);
        // A permission names its single command on one side only, so an allow must leave the
        // denied list empty and a deny the allowed list.
        EXPECT_EQ(p->second.commands_allowed, allow ? one : std::vector<std::string>{});
        EXPECT_EQ(p->second.commands_denied, allow ? std::vector<std::string>{} : one);
        EXPECT_FALSE(p->second.version);
        EXPECT_FALSE(p->second.description);
      }
    }

    ASSERT_TRUE(manifest.default_set);
    EXPECT_EQ(manifest.default_set->identifier, "default");
    EXPECT_EQ(manifest.default_set->description, "");
    EXPECT_EQ(manifest.default_set->permissions, members);
    EXPECT_TRUE(manifest.permission_sets.empty());
  }
  // Two permissions for each row, so the file holds 163 commands.
  EXPECT_EQ(permissions, 326U);
}

TEST(PluginPermissions, DefaultSetMembersAreTheOnlyPluginRows) {
  const auto expected = expected_rows();
  std::set<std::string> expected_keys;
  for (const auto& [key, rows] : expected) {
    for (const Row& row : rows) {
      // Only members of a default set get a key; the manifest's other commands must stay out of
      // the capability.
      if (row.position != "-") expected_keys.insert(key_prefix(key) + row.command);
    }
  }
  // Of the 163 commands 92 are expected here and 71 are not. A repeated key would merge in the set
  // and lower the count.
  EXPECT_EQ(expected_keys.size(), 92U);

  const auto& set = rules().capabilities;
  std::set<std::string> built_keys;
  for (const auto& [key, entries] : set.allowed) {
    if (key.starts_with("plugin:")) built_keys.insert(key);
  }
  EXPECT_EQ(built_keys, expected_keys);
  EXPECT_TRUE(set.denied.empty());

  // Each plugin row grants exactly what an own command's row grants.
  const auto& own = set.allowed.at("korvo_window_ctl");
  // Turns each entry into a text, so that rows compare in order and a failure prints readably,
  // such as "local main korvo-battle-* private-* webviews:0". Of the webviews only the number is
  // compared, and of the scope only whether there is one.
  auto describe = [](const std::vector<shell::AccessEntry>& entries) {
    std::vector<std::string> out;
    for (const shell::AccessEntry& e : entries) {
      const auto* remote = std::get_if<shell::RemotePattern>(&e.context);
      std::string text = remote ? "remote " + remote->source : "local";
      for (const shell::Glob& g : e.windows) text += " " + g.source();
      text += " webviews:" + std::to_string(e.webviews.size());
      text += e.scope_id ? " scope" : "";
      out.push_back(text);
    }
    return out;
  };
  // Pins the size of the reference row first, because two empty rows would also compare equal.
  ASSERT_EQ(own.size(), 4U);
  for (const std::string& key : built_keys) {
    EXPECT_EQ(describe(set.allowed.at(key)), describe(own)) << key;
  }
}

}  // namespace
