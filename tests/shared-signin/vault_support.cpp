/*
 * Talks to the Secret Service through libsecret itself, so tests can plant and inspect items
 * without relying on the vault code under test. The public helpers each open a service object of
 * their own, build the two-attribute table where they match or create items, make one blocking
 * call and release what they got. Nothing is cached between calls, so a search shows what the
 * store holds at that moment. Failures are mostly recorded as test failures at the spot.
 */
#include "vault_support.h"

#include <gtest/gtest.h>

namespace signin_test {
namespace {

// Returns a reference the caller must release, or null after recording a failure. EXPECT does not
// stop the test, so callers check for null themselves. The flags set up the session that secrets
// are transferred over and load the collections up front.
SecretService* open_service() {
  g_autoptr(GError) error = nullptr;
  SecretService* service =
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                               static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION |
                                                               SECRET_SERVICE_LOAD_COLLECTIONS),
                               nullptr, &error);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  return service;
}

// The caller owns the returned collection. A missing "default" alias gives null without an error,
// hence the fallback to an empty message.
SecretCollection* default_collection(SecretService* service) {
  g_autoptr(GError) error = nullptr;
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, "default", SECRET_COLLECTION_NONE, nullptr, &error);
  EXPECT_NE(collection, nullptr) << (error ? error->message : "");
  return collection;
}

// The table has no destroy functions and borrows its strings: both arguments must outlive it, and
// freeing the table leaves them alone.
GHashTable* attributes(const std::string& service, const std::string& account) {
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(table, const_cast<char*>("username"), const_cast<char*>(account.c_str()));
  return table;
}

// Copies everything into plain strings, so the result stays valid after the item is released.
// Without a loaded secret the field stays empty.
StoredItem stored_item(SecretItem* item) {
  StoredItem stored;
  g_autofree gchar* label = secret_item_get_label(item);
  stored.label = label ? label : "";
  g_autoptr(GHashTable) item_attrs = secret_item_get_attributes(item);
  GHashTableIter iter;
  gpointer key, value;
  g_hash_table_iter_init(&iter, item_attrs);
  while (g_hash_table_iter_next(&iter, &key, &value)) {
    stored.attributes[static_cast<const char*>(key)] = static_cast<const char*>(value);
  }
  // Assigned by length, not as a C string, so NUL bytes and bytes that are not UTF-8 survive.
  if (g_autoptr(SecretValue) secret = secret_item_get_secret(item)) {
    gsize len = 0;
    const gchar* data = secret_value_get(secret, &len);
    stored.secret.assign(data, len);
  }
  return stored;
}

}  // namespace

std::vector<StoredItem> find_items(const std::string& service, const std::string& account) {
  std::vector<StoredItem> out;
  g_autoptr(SecretService) svc = open_service();
  if (!svc) return out;
  g_autoptr(GHashTable) attrs = attributes(service, account);
  g_autoptr(GError) error = nullptr;
  // SECRET_SEARCH_ALL is needed to see duplicates; without it the search stops at one match.
  // Unlocking is not requested.
  GList* items = secret_service_search_sync(
      svc, nullptr, attrs,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &error);
  EXPECT_EQ(error, nullptr);
  for (GList* l = items; l; l = l->next) out.push_back(stored_item(SECRET_ITEM(l->data)));
  g_list_free_full(items, g_object_unref);
  return out;
}

// ASSERT returns from this helper only; the calling test goes on.
void add_item(const std::string& service, const std::string& account, const std::string& secret,
              const char* content_type) {
  g_autoptr(SecretService) svc = open_service();
  ASSERT_NE(svc, nullptr);
  g_autoptr(SecretCollection) collection = default_collection(svc);
  ASSERT_NE(collection, nullptr);
  g_autoptr(GHashTable) attrs = attributes(service, account);
  g_autoptr(SecretValue) value =
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), content_type);
  g_autoptr(GError) error = nullptr;
  // Created without the replace flag, so two calls with equal attributes leave two items.
  g_autoptr(SecretItem) item = secret_item_create_sync(collection, nullptr, attrs, "planted", value,
                                                       SECRET_ITEM_CREATE_NONE, nullptr, &error);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
}

void clear_items(const std::string& service, const std::string& account) {
  g_autoptr(SecretService) svc = open_service();
  if (!svc) return;
  g_autoptr(GHashTable) attrs = attributes(service, account);
  g_autoptr(GError) error = nullptr;
  // The result is not checked: finding nothing to remove is normal here.
  secret_service_clear_sync(svc, nullptr, attrs, nullptr, &error);
}

void lock_default_collection() {
  g_autoptr(SecretService) svc = open_service();
  ASSERT_NE(svc, nullptr);
  g_autoptr(SecretCollection) collection = default_collection(svc);
  ASSERT_NE(collection, nullptr);
  GList* objects = g_list_append(nullptr, collection);
  GList* locked = nullptr;
  g_autoptr(GError) error = nullptr;
  const gint count = secret_service_lock_sync(svc, objects, nullptr, &locked, &error);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  EXPECT_EQ(count, 1);
  // The returned list owns references to its objects, so both are freed. The input list only
  // borrows the collection, which g_autoptr releases, so just its nodes are freed.
  g_list_free_full(locked, g_object_unref);
  g_list_free(objects);
}

}  // namespace signin_test
