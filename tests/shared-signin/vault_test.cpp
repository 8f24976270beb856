// Runs against a real Secret Service (gnome-keyring in a private session
// bus; see with-keyring.sh), or with no reachable bus at all.
#include "shared_signin/vault.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "product_config.h"
#include "shared_signin/config.h"
#include "shared_signin/lock.h"
#include "shared_signin/record.h"
#include "vault_support.h"

namespace {

using korvo::signin::delete_vault_entry;
using korvo::signin::encode_shared_record;
using korvo::signin::make_vault_spec;
using korvo::signin::open_vault_entry;
using korvo::signin::read_shared_record;
using korvo::signin::SharedRecord;
using korvo::signin::SharedSigninConfig;
using korvo::signin::VaultError;
using korvo::signin::write_vault_text;

const std::string kToken = "rt_0123456789abcdef";

// The directory need not exist: this config is only passed to read_shared_record, which takes the
// record from the vault.
SharedSigninConfig config() {
  return SharedSigninConfig{make_vault_spec(), "/nonexistent", korvo::signin::DEVICE_LOCK_WAIT,
                            korvo::signin::build_http_client()};
}

// Returns the command's standard output, or an empty string if it cannot be started. The exit
// status is dropped, so callers must check the effect. Output beyond 255 characters is joined over
// several reads.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// Clears the entry on both sides of a test: before, so that leftovers of an aborted run cannot
// count as a second match, and after, so that the next test starts from an empty entry.
class Vault : public testing::Test {
 protected:
  void SetUp() override { signin_test::clear_items(spec.service, spec.account); }
  void TearDown() override { signin_test::clear_items(spec.service, spec.account); }
  const korvo::signin::VaultSpec spec = make_vault_spec();
};

// Needs no keyring. It fixes the two attribute values by which other programs find the entry;
// changing either would separate this library from records already stored.
TEST(VaultSpec, IsThePlatformsSharedEntry) {
  EXPECT_EQ(make_vault_spec().service,
            std::string(korvo::product::PLATFORM_ID) + ".desktop.signin");
  EXPECT_EQ(make_vault_spec().account, "shared");
}

TEST_F(Vault, WriteReadReplaceDelete) {
  const SharedRecord first{1, "u1", kToken, 5};
  // Writing and deleting return an optional error, so false means success.
  ASSERT_FALSE(write_vault_text(spec, encode_shared_record(first)));
  auto read = read_shared_record(config());
  // Reading has two layers: the outer result tells whether the store could be read, the inner one
  // whether a valid record was there.
  ASSERT_TRUE(read);
  ASSERT_TRUE(read.value());
  EXPECT_EQ(read.value()->user_id, "u1");
  EXPECT_EQ(read.value()->updated_at, 5);

  const SharedRecord second{1, "u2", kToken + "x", 6};
  ASSERT_FALSE(write_vault_text(spec, encode_shared_record(second)));
  read = read_shared_record(config());
  ASSERT_TRUE(read && read.value());
  EXPECT_EQ(read.value()->user_id, "u2");
  EXPECT_EQ(read.value()->refresh_token, kToken + "x");

  // One item, with exactly the shared mapping.
  const auto items = signin_test::find_items(spec.service, spec.account);
  // Two writes but one item: the second write replaced the first instead of adding a duplicate,
  // which would make later operations Ambiguous.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].label, spec.service);
  const std::map<std::string, std::string> expected = {{"service", spec.service},
                                                       {"username", "shared"}};
  // gnome-keyring may show the item type it gives items created without one
  // as "xdg:schema"; we send none.
  auto attributes = items[0].attributes;
  // The extra attribute is tolerated only with this value, then removed so that the comparison
  // below stays exact.
  if (auto it = attributes.find("xdg:schema"); it != attributes.end()) {
    EXPECT_EQ(it->second, "org.freedesktop.Secret.Generic");
    attributes.erase(it);
  }
  EXPECT_EQ(attributes, expected);
  EXPECT_EQ(items[0].secret, encode_shared_record(second));

  ASSERT_FALSE(delete_vault_entry(spec));
  read = read_shared_record(config());
  ASSERT_TRUE(read);
  EXPECT_FALSE(read.value());
  EXPECT_TRUE(signin_test::find_items(spec.service, spec.account).empty());
  // Deleting an entry that is already gone counts as success.
  EXPECT_FALSE(delete_vault_entry(spec));
}

TEST_F(Vault, MissingEntryReadsAsNone) {
  auto read = read_shared_record(config());
  ASSERT_TRUE(read);
  EXPECT_FALSE(read.value());
}

// Another program that uses the same mapping sees the same entry.
TEST_F(Vault, SharesTheEntryWithSecretTool) {
  // The vault layer stores text as it is; it need not be a record.
  ASSERT_FALSE(write_vault_text(spec, "hello"));
  EXPECT_EQ(run("secret-tool lookup service '" + spec.service + "' username shared"), "hello");
  // The stored text is [1,"u9","rt_0123456789abcdef"], the array form of a record. It has no time,
  // so updated_at reads as 0. printf '%s' adds no newline that would end up in the secret.
  run(R"(printf '%s' '[1,"u9",")" + kToken + "\"]' | secret-tool store --label=x service '" +
      spec.service + "' username shared");
  auto read = read_shared_record(config());
  ASSERT_TRUE(read && read.value());
  EXPECT_EQ(read.value()->user_id, "u9");
  EXPECT_EQ(read.value()->updated_at, 0);
}

// Covers a version other than 1, an empty secret and text that is not JSON. Reading must neither
// fail nor clean up: the item is compared afterwards to show it was left alone. Each write
// replaces the previous text, so the count stays 1.
TEST_F(Vault, InvalidStoredTextReadsAsNoneAndStays) {
  for (const std::string& text :
       {std::string(R"({"v":2,"user_id":"u1","refresh_token":")") + kToken + "\"}", std::string(""),
        std::string("not json")}) {
    ASSERT_FALSE(write_vault_text(spec, text));
    auto read = read_shared_record(config());
    ASSERT_TRUE(read) << text;
    EXPECT_FALSE(read.value()) << text;
    const auto items = signin_test::find_items(spec.service, spec.account);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].secret, text);
  }
}

// The bytes FF and FE never occur in UTF-8, so there is no text to parse. That is an error, unlike
// text that merely is not a record, and the item stays.
TEST_F(Vault, SecretThatIsNotUtf8IsAnError) {
  signin_test::add_item(spec.service, spec.account, "\xff\xfe{}", "application/octet-stream");
  auto read = read_shared_record(config());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, VaultError::Kind::NotText);
  EXPECT_EQ(signin_test::find_items(spec.service, spec.account).size(), 1u);
}

// With two matches there is no telling which one is meant, so read, write and delete all refuse.
// The final count shows that neither write nor delete touched the store.
TEST_F(Vault, TwoMatchingItemsAreAnError) {
  signin_test::add_item(spec.service, spec.account, "one");
  signin_test::add_item(spec.service, spec.account, "two");
  ASSERT_EQ(signin_test::find_items(spec.service, spec.account).size(), 2u);
  auto read = read_shared_record(config());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, VaultError::Kind::Ambiguous);
  auto written = write_vault_text(spec, "three");
  ASSERT_TRUE(written);
  EXPECT_EQ(written->kind, VaultError::Kind::Ambiguous);
  auto deleted = delete_vault_entry(spec);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->kind, VaultError::Kind::Ambiguous);
  EXPECT_EQ(signin_test::find_items(spec.service, spec.account).size(), 2u);
}

// One neighbour differs only in the account, the other only by a suffix on the service, so
// matching on a single attribute or on a prefix would be caught.
TEST_F(Vault, OtherAccountsAndServicesAreNotTouched) {
  signin_test::add_item(spec.service, "other", "keep");
  signin_test::add_item(spec.service + ".x", "shared", "keep");
  ASSERT_FALSE(write_vault_text(spec, "mine"));
  ASSERT_FALSE(delete_vault_entry(spec));
  EXPECT_EQ(signin_test::find_items(spec.service, "other").size(), 1u);
  EXPECT_EQ(signin_test::find_items(spec.service + ".x", "shared").size(), 1u);
  // TearDown clears only the shared entry, so these two are removed here.
  signin_test::clear_items(spec.service, "other");
  signin_test::clear_items(spec.service + ".x", "shared");
}

// Run in a session of its own: the collection stays locked afterwards.
TEST(VaultLocked, EveryOperationFails) {
  const auto spec = make_vault_spec();
  // Written while the collection is still open, so that the later read has a real record to miss.
  // It must report Locked, not an absent record.
  ASSERT_FALSE(write_vault_text(spec, encode_shared_record(SharedRecord{1, "u1", kToken, 1})));
  signin_test::lock_default_collection();
  auto read = read_shared_record(config());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, VaultError::Kind::Locked);
  auto written = write_vault_text(spec, "x");
  ASSERT_TRUE(written);
  EXPECT_EQ(written->kind, VaultError::Kind::Locked);
  auto deleted = delete_vault_entry(spec);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->kind, VaultError::Kind::Locked);
}

// Run without a session bus, or with one that points at nothing.
TEST(VaultNoBus, EveryOperationIsUnreachableNotNone) {
  // No fixture here, since its clean-up would itself need the service. Each operation must return
  // an error; an empty result would look like a store that holds no record.
  const auto spec = make_vault_spec();
  auto entry = open_vault_entry(spec);
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error().kind, VaultError::Kind::Unreachable);
  auto read = read_shared_record(config());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, VaultError::Kind::Unreachable);
  EXPECT_EQ(read.error().text(), "secret service unreachable");
  auto written = write_vault_text(spec, "x");
  ASSERT_TRUE(written);
  EXPECT_EQ(written->kind, VaultError::Kind::Unreachable);
  auto deleted = delete_vault_entry(spec);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->kind, VaultError::Kind::Unreachable);
}

}  // namespace
