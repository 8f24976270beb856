// The shared record's entry in the freedesktop Secret Service: one item in
// the default collection whose attributes are exactly "service" and
// "username", labelled with the service text. Every desktop shell of the
// platform uses this same mapping, which is what lets them share the record.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shared_signin/result.h"

namespace korvo::signin {

// Coordinates of the record in the secret store.
struct VaultSpec {
  std::string service;  // the platform's reverse-domain id + ".desktop.signin"
  std::string account;  // "shared"
};

VaultSpec make_vault_spec();

// Why a secret-store operation failed; an absent entry is never an error.
struct VaultError {
  enum class Kind {
    Unreachable,  // no session bus, or no Secret Service on it
    Locked,       // the default collection or the item is locked
    Ambiguous,    // several items match the coordinates
    NotText,      // the stored secret is not UTF-8 text
    Failed,       // any other store error
  };
  Kind kind;
  // A fixed description of the kind; the store's own messages are dropped.
  std::string_view text() const;
};

// A connection to the store for one operation; dropped when it ends.
class VaultEntry {
 public:
  struct Impl;
  explicit VaultEntry(std::unique_ptr<Impl> impl);
  VaultEntry(VaultEntry&& other) noexcept;
  VaultEntry& operator=(VaultEntry&& other) noexcept;
  ~VaultEntry();

  // The stored text; nullopt inside the result when no entry exists.
  Result<std::optional<std::string>, VaultError> read_text() const;
  // Creates the entry or replaces its secret; nullopt on success.
  std::optional<VaultError> write_text(std::string_view text) const;
  // Removes the entry; an absent entry counts as removed. nullopt on success.
  std::optional<VaultError> remove() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// Connects to the Secret Service afresh for the entry at spec.
Result<VaultEntry, VaultError> open_vault_entry(const VaultSpec& spec);

// Stores text as the entry's secret; nullopt on success.
std::optional<VaultError> write_vault_text(const VaultSpec& spec, std::string_view text);

// Deletes the entry; success also when there is none. nullopt on success.
std::optional<VaultError> delete_vault_entry(const VaultSpec& spec);

}  // namespace korvo::signin
