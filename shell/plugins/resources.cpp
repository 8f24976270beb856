// The resources plugin: "close" drops a resource of the shared table.
#include "shell/plugins/resources.h"

#include <utility>

#include "shell/plugins/common.h"
#include "shell/plugins/image.h"

namespace shell::plugins {

Error unknown_resource(uint32_t rid) { return Error{"resource not found: " + std::to_string(rid)}; }

// Menus count as 0 bytes. An image pointer must not be null, as it is dereferenced here.
size_t ResourceTable::image_bytes(const Resource& value) {
  const auto* image = std::get_if<std::shared_ptr<Image>>(&value);
  return image != nullptr ? (*image)->rgba.size() : 0;
}

Result<uint32_t> ResourceTable::add(std::string owner, Resource value) {
  if (entries_.size() >= MAX_ENTRIES) return Error{"too many resources; close some first"};
  size_t bytes = image_bytes(value);
  // Subtracting from the limit avoids an overflowing sum, and cannot go below zero because the
  // held total never passes the limit. With 60 MiB held, 4 MiB still fits.
  if (bytes > MAX_IMAGE_BYTES - image_bytes_) {
    return Error{"too much image data held; close some images first"};
  }
  while (next_ == 0 || entries_.contains(next_)) ++next_;  // ids skip 0 after wrapping
  uint32_t rid = next_++;
  entries_.emplace(rid, Entry{std::move(owner), std::move(value)});
  image_bytes_ += bytes;
  return rid;
}

// Another window's resource looks the same as a missing one.
const ResourceTable::Entry* ResourceTable::find(std::string_view owner, uint32_t rid) const {
  auto it = entries_.find(rid);
  if (it == entries_.end() || it->second.owner != owner) return nullptr;
  return &it->second;
}

bool ResourceTable::close(std::string_view owner, uint32_t rid) {
  if (find(owner, rid) == nullptr) return false;
  auto it = entries_.find(rid);
  // The size is read before the erase destroys the entry. It must still equal what add counted, or
  // the total drifts.
  image_bytes_ -= image_bytes(it->second.value);
  // Drops only the table's reference; a shared_ptr obtained through get keeps the object alive.
  entries_.erase(it);
  return true;
}

Plugin resources_plugin(const std::shared_ptr<ResourceTable>& table) {
  Commands commands;
  commands["close"] = [table](InvokeCall& call) -> Result<Json> {
    auto rid = arg_rid(call);
    if (!rid) return rid.error();
    if (!table->close(caller_label(call), *rid)) return unknown_resource(*rid);
    return Json(nullptr);
  };
  return make_plugin("resources", std::move(commands));
}

}  // namespace shell::plugins
