// The table of resources that pages create through the image and menu
// plugins, each known to pages by its id. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "shell/plugins/common.h"
#include "shell/result.h"

namespace shell::plugins {

struct Image;
struct MenuNode;
using Resource = std::variant<std::shared_ptr<Image>, std::shared_ptr<MenuNode>>;

struct ResourceTable {
  static constexpr size_t MAX_ENTRIES = 10000;
  static constexpr size_t MAX_IMAGE_BYTES = size_t{64} << 20;  // all images together

  // Stores `value` for the window `owner`; fails when the table is full.
  Result<uint32_t> add(std::string owner, Resource value);
  // The resource `rid` of `owner` when it holds a T, else null.
  template <class T>
  std::shared_ptr<T> get(std::string_view owner, uint32_t rid) const {
    const Entry* e = find(owner, rid);
    if (e == nullptr) return nullptr;
    const auto* p = std::get_if<std::shared_ptr<T>>(&e->value);
    return p != nullptr ? *p : nullptr;
  }
  // Drops the resource; false when `owner` has no such resource.
  bool close(std::string_view owner, uint32_t rid);
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string owner;
    Resource value;
  };
  const Entry* find(std::string_view owner, uint32_t rid) const;
  static size_t image_bytes(const Resource& value);

  std::map<uint32_t, Entry> entries_;
  uint32_t next_ = 1;
  size_t image_bytes_ = 0;
};

Error unknown_resource(uint32_t rid);

// The caller's resource named by the argument `key`, when it holds a T.
template <class T>
Result<std::shared_ptr<T>> arg_resource(const ResourceTable& table, const InvokeCall& call,
                                        std::string_view key = "rid") {
  auto rid = arg_rid(call, key);
  if (!rid) return rid.error();
  auto value = table.get<T>(caller_label(call), *rid);
  if (!value) return unknown_resource(*rid);
  return value;
}

}  // namespace shell::plugins
