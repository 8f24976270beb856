// The device-wide lock: the file "device.lock" in the sign-in directory,
// created exclusively by its holder and removed on release.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "shared_signin/result.h"

namespace korvo::signin {

using namespace std::chrono_literals;

// How long every caller lets acquire_device_lock wait.
inline constexpr std::chrono::milliseconds DEVICE_LOCK_WAIT = 3s;
// A lock file older than this is abandoned and removed.
inline constexpr std::chrono::milliseconds LOCK_STALE_AFTER = 20s;
// Sleep between two attempts to create the lock file.
inline constexpr std::chrono::milliseconds LOCK_RETRY_INTERVAL = 40ms;

// A held device lock; released by release() or when destroyed.
class DeviceLock {
 public:
  explicit DeviceLock(std::filesystem::path path);
  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock();

  // Removes the lock file once; later calls do nothing.
  void release();

  const std::filesystem::path& path() const { return path_; }
  bool held() const { return held_; }

 private:
  std::filesystem::path path_;
  bool held_ = true;
};

struct LockError {
  enum class Kind {
    Busy,  // another holder's lock stayed fresh for the whole wait
    Io,    // the directory or the lock file could not be made or used
  };
  Kind kind;
  std::string text;    // a fixed description, never shown to users
  int error_code = 0;  // errno of the failing call for Io, else 0
};

// Takes the device lock in dir, creating dir when missing; waits at most
// about `wait` plus one retry interval while another holder's lock is fresh.
Result<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& dir,
                                                  std::chrono::milliseconds wait);

}  // namespace korvo::signin
