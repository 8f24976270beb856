// Self-update: the page streams an installer in base64 chunks; the shell
// writes it to the temporary directory, checks its signature while it copies
// the installer to a read-only file of its own, starts that copy and ends its
// own run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/invoke.h"

namespace korvo {

// The read-only copy of a download's installer that passed the signature
// check, in a folder of its own that no download can name.
struct VerifiedInstaller {
  std::filesystem::path path;
  uint64_t received;  // the download's count when it was checked
};

// The download in progress; one per process, in the shell's managed state.
struct DownloadState {
  std::mutex mutex;
  std::optional<std::filesystem::path> path;  // absent: no download has begun
  uint64_t total = 0;                         // announced size; 0: not given
  uint64_t received = 0;
  std::optional<VerifiedInstaller> verified;  // what an install of this download starts
};

struct UpdateProgress {
  uint64_t received;
  uint64_t total;
  int32_t percent;  // -1 when the total is not known
};

enum class InstallerKind { WindowsInstaller, AppImage, Package };

inline constexpr std::size_t MAX_INSTALLER_NAME_LEN = 128;
inline constexpr std::string_view UPDATE_PROGRESS_EVENT = "korvo://update-progress";
inline constexpr std::string_view DOWNLOAD_FOLDER = "korvo-update";

// The last path part with only ASCII letters, digits, "-", "." and "_" kept
// and dots trimmed from both ends; none when empty or too long.
std::optional<std::string> sanitize_installer_name(std::string_view filename);
// Base64 as the chunks carry it; none when a byte is outside the alphabet.
std::optional<std::string> decode_base64_chunk(std::string_view data);
int32_t progress_percent(uint64_t received, uint64_t total);
std::string progress_json(const UpdateProgress& progress);
InstallerKind installer_kind_for(const std::filesystem::path& path);
// TMPDIR when set and not empty, else /tmp.
std::filesystem::path temp_dir();

shell::InvokeAnswer update_begin(DownloadState& slot, std::string_view filename,
                                 std::optional<uint64_t> total);
shell::InvokeAnswer update_chunk(const shell::AppHandle& app, DownloadState& slot,
                                 std::string_view data);
shell::InvokeAnswer update_install(const shell::AppHandle& app, DownloadState& slot);

}  // namespace korvo
