// Where the webview keeps its browsing data.
//
// WebKit's network process keeps local storage, IndexedDB, caches and service
// workers partly in memory, so a folder of that data is sound only while one
// process uses it: a clear in one process cannot reach another's memory, and
// once the other has removed the files a clear skips what is still cached.
// The folders named after the identifier therefore belong to one running
// process at a time; another process of the same user started meanwhile keeps
// that data in a private folder of its own, removed once it has ended. The
// cookie database is shared by every process, so cookies persist from each run;
// each network process reads it once, when it starts.
#pragma once

#include <string>

#include "shell/unique_fd.h"

namespace shell {

class BrowsingFolders {
 public:
  // Claims the identifier's folders, or a private pair when another process
  // holds them, or none when no private pair can be made. Every folder it
  // makes is 0700, the cookie database 0600.
  static BrowsingFolders claim(const std::string& identifier);

  // Forgets the identifier's stored website data that no running process
  // holds: empties the shared cookie database, removes the website data of
  // the identifier's folders when their lock is free (all but the cookie
  // database and the lock), and removes the private folders of processes
  // that have ended. A folder is touched only under its lock, so a running
  // process's folder is left to that process. Blocks while it waits for the
  // locks and for the cookie database.
  static void forget_unheld(const std::string& identifier);

  BrowsingFolders() = default;

  // True when the website data is kept in memory only.
  bool ephemeral() const { return data_dir_.empty(); }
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
