// Direct Secret Service access for tests: what another program (or another
// shell) would find or leave in the store.
#pragma once

#include <libsecret/secret.h>

#include <map>
#include <string>
#include <vector>

namespace signin_test {

struct StoredItem {
  std::string label;
  std::map<std::string, std::string> attributes;
  std::string secret;
};

// Every item of any collection whose "service" and "username" attributes match.
std::vector<StoredItem> find_items(const std::string& service, const std::string& account);

// Adds an item to the default collection with exactly these two attributes,
// never replacing an existing one.
void add_item(const std::string& service, const std::string& account, const std::string& secret,
              const char* content_type = "text/plain");

// Removes every matching item.
void clear_items(const std::string& service, const std::string& account);

// Locks the default collection.
void lock_default_collection();

}  // namespace signin_test
