#include "shared_signin/vault.h"

#include <libsecret/secret.h>

#include <vector>

#include "product_config.h"
#include "shared_signin/text.h"

namespace korvo::signin {
namespace {

constexpr const char* kServiceAttribute = "service";
constexpr const char* kAccountAttribute = "username";
constexpr const char* kDefaultAlias = "default";

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* e) const {
    if (e != nullptr) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct SecretValueUnref {
  void operator()(SecretValue* v) const {
    if (v != nullptr) secret_value_unref(v);
  }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// Sorts a store failure into its kind; the message itself is dropped.
VaultError classify(const GError* error) {
  using Kind = VaultError::Kind;
  if (error == nullptr) return {Kind::Failed};
  if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
    return {Kind::Locked};
  }
  if (error->domain == G_IO_ERROR) return {Kind::Unreachable};
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_FAILED:
        return {Kind::Unreachable};
      default:
        break;
    }
  }
  return {Kind::Failed};
}

}  // namespace

std::string_view VaultError::text() const {
  switch (kind) {
    case Kind::Unreachable:
      return "secret service unreachable";
    case Kind::Locked:
      return "secret store locked";
    case Kind::Ambiguous:
      return "several matching entries";
    case Kind::NotText:
      return "stored secret is not UTF-8 text";
    case Kind::Failed:
      break;
  }
  return "secret store error";
}

VaultSpec make_vault_spec() {
  return VaultSpec{std::string(korvo::product::PLATFORM_ID) + ".desktop.signin", "shared"};
}

struct VaultEntry::Impl {
  VaultSpec spec;
  GObjectPtr<SecretService> service;
  GObjectPtr<SecretCollection> collection;  // null when there is no default collection

  HashTablePtr attributes() const {
    HashTablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>(kServiceAttribute),
                        const_cast<char*>(spec.service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>(kAccountAttribute),
                        const_cast<char*>(spec.account.c_str()));
    return table;
  }

  // The items of the default collection whose attributes match; fails when
  // the collection is locked, since its items cannot then be trusted.
  std::optional<VaultError> find(std::vector<GObjectPtr<SecretItem>>& items) const {
    if (!collection) return std::nullopt;
    if (secret_collection_get_locked(collection.get())) return VaultError{VaultError::Kind::Locked};
    GError* raw = nullptr;
    const HashTablePtr attrs = attributes();
    GList* found = secret_collection_search_sync(collection.get(), nullptr, attrs.get(),
                                                 SECRET_SEARCH_ALL, nullptr, &raw);
    GErrorPtr error(raw);
    if (error) return classify(error.get());
    for (GList* l = found; l != nullptr; l = l->next) {
      items.emplace_back(static_cast<SecretItem*>(l->data));
    }
    g_list_free(found);
    return std::nullopt;
  }
};

VaultEntry::VaultEntry(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VaultEntry::VaultEntry(VaultEntry&&) noexcept = default;
VaultEntry& VaultEntry::operator=(VaultEntry&&) noexcept = default;
VaultEntry::~VaultEntry() = default;

Result<VaultEntry, VaultError> open_vault_entry(const VaultSpec& spec) {
  auto impl = std::make_unique<VaultEntry::Impl>();
  impl->spec = spec;
  GError* raw = nullptr;
  // No session yet: libsecret opens one when a secret is first loaded or
  // stored, so a start with no record skips the key exchange.
  impl->service.reset(
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, &raw));
  GErrorPtr error(raw);
  if (!impl->service) {
    VaultError failure = classify(error.get());
    // Failing to reach or open the service at all means there is none to use.
    if (failure.kind == VaultError::Kind::Failed) failure.kind = VaultError::Kind::Unreachable;
    return failure;
  }
  raw = nullptr;
  impl->collection.reset(secret_collection_for_alias_sync(impl->service.get(), kDefaultAlias,
                                                          SECRET_COLLECTION_NONE, nullptr, &raw));
  error.reset(raw);
  if (error) return classify(error.get());
  return VaultEntry(std::move(impl));
}

Result<std::optional<std::string>, VaultError> VaultEntry::read_text() const {
  std::vector<GObjectPtr<SecretItem>> items;
  if (auto error = impl_->find(items)) return *error;
  if (items.empty()) return std::optional<std::string>();
  if (items.size() > 1) return VaultError{VaultError::Kind::Ambiguous};
  SecretItem* item = items.front().get();
  if (secret_item_get_locked(item)) return VaultError{VaultError::Kind::Locked};
  GError* raw = nullptr;
  if (!secret_item_load_secret_sync(item, nullptr, &raw)) {
    GErrorPtr error(raw);
    return classify(error.get());
  }
  const SecretValuePtr value(secret_item_get_secret(item));
  if (!value) return VaultError{VaultError::Kind::Failed};
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  std::string secret(data != nullptr ? data : "", data != nullptr ? length : 0);
  if (!text::is_utf8(secret)) return VaultError{VaultError::Kind::NotText};
  return std::optional<std::string>(std::move(secret));
}

std::optional<VaultError> VaultEntry::write_text(std::string_view text) const {
  std::vector<GObjectPtr<SecretItem>> items;
  if (auto error = impl_->find(items)) return error;
  if (items.size() > 1) return VaultError{VaultError::Kind::Ambiguous};
  const SecretValuePtr value(
      secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));
  GError* raw = nullptr;
  if (items.size() == 1) {
    if (secret_item_get_locked(items.front().get())) return VaultError{VaultError::Kind::Locked};
    if (!secret_item_set_secret_sync(items.front().get(), value.get(), nullptr, &raw)) {
      GErrorPtr error(raw);
      return classify(error.get());
    }
    return std::nullopt;
  }
  if (!impl_->collection) return VaultError{VaultError::Kind::Failed};
  const HashTablePtr attrs = impl_->attributes();
  const GObjectPtr<SecretItem> created(secret_item_create_sync(
      impl_->collection.get(), nullptr, attrs.get(), impl_->spec.service.c_str(), value.get(),
      SECRET_ITEM_CREATE_REPLACE, nullptr, &raw));
  GErrorPtr error(raw);
  if (!created) return classify(error.get());
  return std::nullopt;
}

std::optional<VaultError> VaultEntry::remove() const {
  std::vector<GObjectPtr<SecretItem>> items;
  if (auto error = impl_->find(items)) return error;
  if (items.empty()) return std::nullopt;
  if (items.size() > 1) return VaultError{VaultError::Kind::Ambiguous};
  if (secret_item_get_locked(items.front().get())) return VaultError{VaultError::Kind::Locked};
  GError* raw = nullptr;
  if (!secret_item_delete_sync(items.front().get(), nullptr, &raw)) {
    GErrorPtr error(raw);
    return classify(error.get());
  }
  return std::nullopt;
}

std::optional<VaultError> write_vault_text(const VaultSpec& spec, std::string_view text) {
  auto entry = open_vault_entry(spec);
  if (!entry) return entry.error();
  return entry.value().write_text(text);
}

std::optional<VaultError> delete_vault_entry(const VaultSpec& spec) {
  auto entry = open_vault_entry(spec);
  if (!entry) return entry.error();
  return entry.value().remove();
}

}  // namespace korvo::signin
