// Files of the local front end, stored Brotli-compressed inside the program.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

class EmbeddedAssets {
 public:
  // Paths with a leading "/", mapped to Brotli data; compared exactly.
  using Entries = std::map<std::string_view, std::string_view, std::less<>>;
  using Hashes = std::vector<std::string_view>;

  EmbeddedAssets(Entries entries, Hashes global_hashes = {},
                 std::map<std::string_view, Hashes, std::less<>> page_hashes = {});

  // The decoded bytes of the file under exactly `key`; none when there is no
  // such key or its data does not decode.
  std::optional<std::string> get(std::string_view key) const;
  // Every (key, compressed bytes) pair.
  const Entries& iterate() const { return entries_; }
  // The global content-security hashes followed by those of `page`.
  Hashes csp_hashes(std::string_view page) const;

  struct File {
    std::string key;
    std::string bytes;
  };
  // What the local scheme serves for a request path: the path without one
  // trailing "/", an empty path meaning "index.html"; then the path + ".html",
  // the path + "/index.html", and "index.html". Every key gets a leading "/".
  std::optional<File> for_request_path(std::string_view path) const;

 private:
  Entries entries_;
  Hashes global_hashes_;
  std::map<std::string_view, Hashes, std::less<>> page_hashes_;
};

// Decodes a whole Brotli stream; none when it does not decode.
std::optional<std::string> brotli_decode(std::string_view compressed);

}  // namespace shell
