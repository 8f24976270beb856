// Where the webview keeps its browsing data.
//
// WebKit's network process keeps local storage, IndexedDB, caches and service
// workers partly in memory, so a folder of that data is sound only while one
// process uses it: a clear in one process cannot reach another's memory, and
// once the other has removed the files a clear skips what is still cached.
// The folders named after the identifier therefore belong to one running
// process at a time; another process of the same user started meanwhile keeps
// that data in a private folder of its own, removed once it has ended. The
// cookie database is shared by every process, so cookies persist from each run.
#pragma once

#include <string>

#include "shell/unique_fd.h"

namespace shell {

class BrowsingFolders {
 public:
  // Claims the identifier's folders, or a private pair when another process
  // holds them. Every folder it makes is 0700.
  static BrowsingFolders claim(const std::string& identifier);

  BrowsingFolders() = default;

  const std::string& data_dir() const { return data_dir_; }
  const std::string& cache_dir() const { return cache_dir_; }
  const std::string& cookie_file() const { return cookie_file_; }

 private:
  std::string data_dir_;
  std::string cache_dir_;
  std::string cookie_file_;
  UniqueFd lock_;  // holds the folders for as long as this process runs
};

}  // namespace shell
