/*
 * Takes an installer from the page in three steps: begin creates the file and fills the shared
 * download state, each chunk is decoded and appended, and install checks the result, starts a
 * verified copy and ends the program. The steps share one DownloadState, whose mutex guards its
 * fields; the slow check runs on values copied out of it, so the state is compared again before
 * the outcome is stored. Starting a new download replaces the one before it.
 */
#include "src/main/update/update.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "product_config.h"
#include "shell/fatal.h"
#include "shell/unique_fd.h"
#include "src/main/process/process.h"
#include "src/main/update/signature.h"

namespace korvo {

namespace {

// Runs on a separate thread, so update_install can return its answer to the page before the
// program ends.
constexpr auto INSTALL_EXIT_DELAY = std::chrono::milliseconds(900);

using shell::InvokeAnswer;
using shell::UniqueFd;

InvokeAnswer system_error(int err) { return InvokeAnswer::err(std::strerror(err)); }

// File names need not be UTF-8, and invalid bytes are replaced here. The result suits messages and
// suffix tests but may not open the file.
std::string path_text(const std::filesystem::path& path) {
  g_autofree gchar* valid = g_utf8_make_valid(path.c_str(), -1);
  return valid;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

// The download folder, made ours alone: the temporary directory is shared
// with other users, who must not be able to plant or swap files in it.
shell::Result<std::filesystem::path> private_download_folder() {
  std::filesystem::path folder = temp_dir() / DOWNLOAD_FOLDER;
  std::error_code ec;
  // The error is not looked at, since the mkdir below fails as well if the parent is missing.
  std::filesystem::create_directories(folder.parent_path(), ec);
  // mkdir gives the folder its narrow mode from the start. An existing entry is accepted for now
  // and judged by the checks that follow.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return shell::Error{std::strerror(errno)};
  }
  struct stat st {};
  // lstat does not follow links, so a symbolic link under this name is seen as one and fails the
  // directory test.
  if (::lstat(folder.c_str(), &st) != 0) return shell::Error{std::strerror(errno)};
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return shell::Error{"the download folder " + path_text(folder) + " is not ours"};
  }
  // A folder of our own left at 0755, say, is narrowed to 0700 and used.
  if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    return shell::Error{std::strerror(errno)};
  }
  return folder;
}

// Removes the folder of a verified copy, with what it holds, unless kept.
class CopyFolder {
 public:
  explicit CopyFolder(std::filesystem::path dir) : dir_(std::move(dir)) {}
  CopyFolder(const CopyFolder&) = delete;
  CopyFolder& operator=(const CopyFolder&) = delete;
  ~CopyFolder() {
    // The error code overload keeps remove_all from throwing out of a destructor on a file system
    // error.
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& path() const { return dir_; }
  // An empty path tells the destructor to remove nothing.
  void keep() { dir_.clear(); }

 private:
  std::filesystem::path dir_;
};

// Checks the download through one descriptor and copies its installer, the
// very bytes checked, to a new read-only file of the same name in a new folder
// beside it, where no download name leads. Gives the copy's path.
shell::Result<std::filesystem::path> verified_copy(const std::filesystem::path& file,
                                                   uint64_t total, uint64_t received) {
  // Opened for writing too, because ftruncate at the end needs it.
  const UniqueFd download(::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  // The size on disk must equal the count kept by update_chunk, so bytes left by a write that
  // failed midway are noticed here.
  if (download.get() < 0 || ::fstat(download.get(), &st) != 0 || st.st_size == 0 ||
      static_cast<uint64_t>(st.st_size) != received) {
    return shell::Error{"incomplete download"};
  }
  // A total of 0 means the page announced none, and there is nothing to compare.
  if (total != 0 && total != received) return shell::Error{"size mismatch"};

  // mkdtemp replaces the six X's in this very string and creates the folder with mode 0700.
  std::string dir = (file.parent_path() / "verified-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) return installer_not_started(std::strerror(errno));
  CopyFolder folder(dir);
  std::filesystem::path copy = folder.path() / file.filename();
  UniqueFd out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return installer_not_started(std::strerror(errno));
  auto length = copy_verified_installer(download.get(), out.get(), product::UPDATE_PUBLIC_KEY);
  // On this and the other early returns, CopyFolder removes the partial copy.
  if (!length) return length.error();
  // Read-only; an AppImage is started itself and needs to be executable.
  const mode_t mode = installer_kind_for(copy) == InstallerKind::AppImage ? 0500 : 0400;
  if (::fchmod(out.get(), mode) != 0) return installer_not_started(std::strerror(errno));
  // Closed before the path is handed out, as Linux refuses to execute a file that is still open
  // for writing.
  out.reset();
  // Comes after the last step that can refuse; earlier, a failure would leave the folder behind.
  folder.keep();
  // The download is left as the installer alone.
  (void)::ftruncate(download.get(), static_cast<off_t>(*length));
  return copy;
}

// The value of each byte in a base64 chunk: a digit (0 to 63), or one of the
// marks for white space that is skipped, the "=" that ends the data, and
// anything else.
constexpr uint8_t BASE64_SKIP = 64;
// The three marks are all above 63 and digits never are, so ORing table values shows at once
// whether any of them is a mark.
constexpr uint8_t BASE64_END = 65;
constexpr uint8_t BASE64_BAD = 66;
constexpr std::array<uint8_t, 256> BASE64_VALUES = [] {
  std::array<uint8_t, 256> values{};
  values.fill(BASE64_BAD);
  for (uint8_t i = 0; i < 26; ++i) {
    values['A' + i] = i;
    values['a' + i] = 26 + i;
  }
  for (uint8_t i = 0; i < 10; ++i) values['0' + i] = 52 + i;
  values['+'] = 62;
  values['/'] = 63;
  values['\t'] = values['\n'] = values['\r'] = values[' '] = BASE64_SKIP;
  values['='] = BASE64_END;
  return values;
}();

void exit_after_install(const shell::AppHandle& app) {
  std::this_thread::sleep_for(INSTALL_EXIT_DELAY);
  // If the exit request is not accepted, the process ends directly. _exit does not flush stdio,
  // hence the fflush before it.
  if (!app.request_exit(0)) {
    std::fflush(nullptr);
    ::_exit(0);
  }
}

void start_exit_after_install(const shell::AppHandle& app) {
  try {
    std::thread(exit_after_install, app).detach();
  } catch (const std::system_error& e) {
    shell::fatal(std::string("failed to spawn thread: ") + e.what());
  }
}

}  // namespace

// The path is cut before characters are filtered; the other way round "a/b.exe" would become
// "ab.exe". For example "dl/..My App (1).exe" is cut to "..My App (1).exe", filtered to
// "..MyApp1.exe" and trimmed to "MyApp1.exe".
std::optional<std::string> sanitize_installer_name(std::string_view filename) {
  if (size_t cut = filename.find_last_of("/\\"); cut != std::string_view::npos) {
    filename = filename.substr(cut + 1);
  }
  std::string name;
  for (char c : filename) {
    if (g_ascii_isalnum(c) || c == '-' || c == '.' || c == '_') name += c;
  }
  size_t first = name.find_first_not_of('.');
  // Nothing was kept, or only dots, as with "..".
  if (first == std::string::npos) return std::nullopt;
  name = name.substr(first, name.find_last_not_of('.') - first + 1);
  if (name.empty() || name.size() > MAX_INSTALLER_NAME_LEN) return std::nullopt;
  return name;
}

// Each chunk is decoded on its own and no digits carry over to the next one, so the page must
// split the installer into pieces that are complete base64 by themselves.
std::optional<std::string> decode_base64_chunk(std::string_view data) {
  // Room for every whole group and a partial one: 7 digits reserve 6 bytes and fill 5. The surplus
  // is cut off at the end.
  std::string out(data.size() / 4 * 3 + 3, '\0');
  auto* const begin = reinterpret_cast<unsigned char*>(out.data());
  unsigned char* o = begin;
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  const size_t n = data.size();
  uint32_t bits = 0;
  int count = 0;
  size_t i = 0;
  while (i < n) {
    // Whole groups of four digits, as nearly all of a chunk is.
    while (count == 0 && i + 4 <= n) {
      uint32_t a = BASE64_VALUES[in[i]];
      uint32_t b = BASE64_VALUES[in[i + 1]];
      uint32_t c = BASE64_VALUES[in[i + 2]];
      uint32_t d = BASE64_VALUES[in[i + 3]];
      // Leaves i where it is, so the code below goes through this group byte by byte. The fast
      // loop resumes once count is back at 0.
      if ((a | b | c | d) > 63) break;
      // "TWFu" has the digits 19, 22, 5 and 46, which join to 0x4D616E, the bytes of "Man".
      uint32_t group = a << 18 | b << 12 | c << 6 | d;
      o[0] = static_cast<unsigned char>(group >> 16);
      o[1] = static_cast<unsigned char>(group >> 8);
      o[2] = static_cast<unsigned char>(group);
      o += 3;
      i += 4;
    }
    // The fast loop may have used up the input, and the next line would read past its end.
    if (i == n) break;
    uint8_t v = BASE64_VALUES[in[i++]];
    if (v == BASE64_SKIP) continue;
    if (v == BASE64_END) break;
    if (v == BASE64_BAD) return std::nullopt;
    bits = (bits << 6) | v;
    if (++count == 4) {
      o[0] = static_cast<unsigned char>(bits >> 16);
      o[1] = static_cast<unsigned char>(bits >> 8);
      o[2] = static_cast<unsigned char>(bits);
      o += 3;
      bits = 0;
      count = 0;
    }
  }
  // Two digits hold 12 bits, one byte and 4 bits to drop: "TQ==" gives 19 * 64 + 16 = 1232, and
  // 1232 >> 4 is 77, "M". Three digits hold 18 bits, two bytes and 2 bits to drop.
  if (count == 2) {
    *o++ = static_cast<unsigned char>(bits >> 4);
  } else if (count == 3) {
    *o++ = static_cast<unsigned char>(bits >> 10);
    *o++ = static_cast<unsigned char>(bits >> 2);
  }
  out.resize(static_cast<size_t>(o - begin));
  return out;
}

// Rounds to the nearest whole: 2 of 3 gives 67. 996 of 1000 already gives 100, so 100 does not
// prove that the download is complete. More bytes than announced also stay at 100.
int32_t progress_percent(uint64_t received, uint64_t total) {
  if (total == 0) return -1;
  double percent = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
  return static_cast<int32_t>(std::min(percent, 100.0));
}

std::string progress_json(const UpdateProgress& p) {
  return "{\"received\":" + std::to_string(p.received) + ",\"total\":" + std::to_string(p.total) +
         ",\"percent\":" + std::to_string(p.percent) + "}";
}

// Goes by the name's suffix alone. Of the kinds update_begin accepts, only ".deb" reaches the last
// line.
InstallerKind installer_kind_for(const std::filesystem::path& path) {
  std::string name = ascii_lower(path_text(path.filename()));
  if (name.ends_with(".exe") || name.ends_with(".msi")) return InstallerKind::WindowsInstaller;
  if (name.ends_with(".appimage")) return InstallerKind::AppImage;
  return InstallerKind::Package;
}

std::filesystem::path temp_dir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? std::filesystem::path(dir) : "/tmp";
}

InvokeAnswer update_begin(DownloadState& slot, std::string_view filename,
                          std::optional<uint64_t> total) {
  auto name = sanitize_installer_name(filename);
  if (!name) return InvokeAnswer::err("bad installer name");
  // The suffix is tested on the cleaned name, the one the file will really have.
  std::string lower = ascii_lower(*name);
  bool known = false;
  for (std::string_view suffix : {".exe", ".msi", ".appimage", ".deb"}) {
    if (lower.ends_with(suffix)) known = true;
  }
  if (!known) return InvokeAnswer::err("unsupported installer kind");

  auto folder = private_download_folder();
  if (!folder) return InvokeAnswer::err(folder.error().message);
  std::filesystem::path file = *folder / *name;
  // Creates the file empty, or empties one of the same name from an earlier download; chunks are
  // appended to it later.
  const UniqueFd created(
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (created.get() < 0) return system_error(errno);

  // The state changes only once the file is open, so a begin that fails leaves the previous
  // download's state in place.
  std::lock_guard lock(slot.mutex);
  slot.path = file;
  slot.total = total.value_or(0);
  slot.received = 0;
  // Without this, a new download that reached the same byte count would start the old copy.
  slot.verified.reset();
  return InvokeAnswer::ok(path_text(file));
}

InvokeAnswer update_chunk(const shell::AppHandle& app, DownloadState& slot, std::string_view data) {
  // Decoded before the lock is taken; a bad chunk changes neither the file nor the count.
  auto bytes = decode_base64_chunk(data);
  if (!bytes) return InvokeAnswer::err("bad base64");
  UpdateProgress progress{};
  {
    // Held over the write and the count together, so that two chunks cannot mix and the count
    // matches the file. Chunks land in the order they arrive, as they carry no position.
    std::lock_guard lock(slot.mutex);
    if (!slot.path) return InvokeAnswer::err("no download in progress");
    const UniqueFd fd(::open(slot.path->c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return system_error(errno);
    const std::string& chunk = *bytes;
    for (size_t done = 0; done < chunk.size();) {
      ssize_t n = ::write(fd.get(), chunk.data() + done, chunk.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return system_error(errno);
      done += static_cast<size_t>(n);
    }
    slot.received += chunk.size();
    progress = {slot.received, slot.total, 0};
  }
  progress.percent = progress_percent(progress.received, progress.total);
  (void)app.emit(UPDATE_PROGRESS_EVENT, progress_json(progress));
  return InvokeAnswer::ok(progress.received);
}

InvokeAnswer update_install(const shell::AppHandle& app, DownloadState& slot) {
  std::filesystem::path file;
  uint64_t total = 0;
  uint64_t received = 0;
  std::optional<VerifiedInstaller> verified;
  {
    // Copies the state out, so that hashing a large installer does not hold up other commands.
    std::lock_guard lock(slot.mutex);
    if (!slot.path) return InvokeAnswer::err("no download in progress");
    file = *slot.path;
    total = slot.total;
    received = slot.received;
    verified = slot.verified;
  }
  // A download that was checked and has not grown since starts its copy again.
  if (!verified || verified->received != received) {
    // The first successful check cuts the trailer off the download, so a second one would find
    // fewer bytes than were received and refuse. The remembered copy is what makes a repeated
    // install work.
    auto copy = verified_copy(file, total, received);
    if (!copy) return InvokeAnswer::err(copy.error().message);
    verified = VerifiedInstaller{*copy, received};
    std::lock_guard lock(slot.mutex);
    // A begin or a chunk may have run while the lock was free; the copy is remembered only if the
    // state still describes the same download.
    if (slot.path == file && slot.received == received) slot.verified = verified;
  }
  const std::filesystem::path& installer = verified->path;

  std::vector<std::string> argv;
  switch (installer_kind_for(installer)) {
    case InstallerKind::WindowsInstaller:
      argv = {installer.string(), "/S", "/UPDATE", "/R"};
      break;
    case InstallerKind::AppImage:
      argv = {installer.string()};
      break;
    case InstallerKind::Package:
      // A package is opened by the desktop's handler rather than executed, which is why its copy
      // needs no execute permission.
      argv = {"xdg-open", installer.string()};
      break;
  }
  // When the start fails the program keeps running, and the page can ask again with the same
  // verified copy.
  if (int err = spawn_detached(argv, ChildOutput::Null)) {
    return InvokeAnswer::err(std::string("Failed to start installer: ") + std::strerror(err));
  }
  start_exit_after_install(app);
  return InvokeAnswer::ok(path_text(installer));
}

}  // namespace korvo
