// The download commands and their helpers, against a real temporary directory.
#include "src/main/update/update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "shell/core.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;
using korvo::DownloadState;
using korvo::InstallerKind;
using shell::InvokeAnswer;

constexpr uint64_t U64_MAX = std::numeric_limits<uint64_t>::max();

TEST(SanitizeInstallerName, Table) {
  const std::string allowed128(128, 'a');
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"../../Setup-2.0.EXE", "Setup-2.0.EXE"},
      {"C:\\Downloads\\app.AppImage", "app.AppImage"},
      {"...hidden.deb...", "hidden.deb"},
      {"a/b\\c/my app (1).deb", "myapp1.deb"},
      {"caf\xc3\xa9-1_2.deb", "caf-1_2.deb"},
      {"..deb", "deb"},
      {"x.deb/", std::nullopt},
      {"", std::nullopt},
      {"!!! ()", std::nullopt},
      {"....", std::nullopt},
      {allowed128, allowed128},
      {allowed128 + "a", std::nullopt},
      // Cleaned first, measured after: dropped characters and end dots do not count.
      {"." + allowed128 + ".", allowed128},
      {"  " + allowed128 + "!!", allowed128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(korvo::sanitize_installer_name(c.in), c.out);
  }
}

TEST(DecodeBase64Chunk, Table) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"QUJD", "ABC"},
      {"QUJD\nREVG", "ABCDEF"},
      {"QUJDREVG QUJDREVGQU JDREVGQQ", "ABCDEFABCDEFABCDEFA"},
      {"QUJDREVGQUJDREVGQUJD*", std::nullopt},
      {" Q U\tJ\r\nD ", "ABC"},
      {"QUI=", "AB"},
      {"QUI=*not checked*", "AB"},
      {"QQ==", "A"},
      {"=QUJD", ""},
      {"QUJ", "AB"},
      {"QU", "A"},
      {"Q", ""},
      {"", ""},
      {"////", "\xff\xff\xff"},
      {"/+8=", "\xff\xef"},
      {std::string("AAAA", 4), std::string(3, '\0')},
      {"QU*D", std::nullopt},
      {"QUJD\v", std::nullopt},
      {"QUJD\f", std::nullopt},
      {"QUJD-_", std::nullopt},
      {std::string("QU\0D", 4), std::nullopt},
      {"QUJD\xc3\xa9", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(korvo::decode_base64_chunk(c.in), c.out);
  }
}

TEST(ProgressPercent, Table) {
  struct Case {
    uint64_t received, total;
    int32_t percent;
  } cases[] = {
      {0, 0, -1},        {5, 0, -1},
      {0, 1000, 0},      {333, 1000, 33},
      {666, 1000, 67},   {1000, 1000, 100},
      {1, 200, 1},       {5, 200, 3},
      {1, 400, 0},       {995, 1000, 100},
      {994, 1000, 99},   {2000, 1000, 100},
      {U64_MAX, 1, 100}, {U64_MAX, U64_MAX, 100},
      {1, U64_MAX, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.received) + "/" + std::to_string(c.total));
    EXPECT_EQ(korvo::progress_percent(c.received, c.total), c.percent);
  }
}

TEST(ProgressJson, KeysInOrderCompact) {
  EXPECT_EQ(korvo::progress_json({333, 1000, 33}), R"({"received":333,"total":1000,"percent":33})");
  EXPECT_EQ(korvo::progress_json({U64_MAX, 0, -1}),
            R"({"received":18446744073709551615,"total":0,"percent":-1})");
}

TEST(InstallerKindFor, Table) {
  struct Case {
    const char* path;
    InstallerKind kind;
  } cases[] = {
      {"/t/Setup-2.0.EXE", InstallerKind::WindowsInstaller},
      {"/t/a.msi", InstallerKind::WindowsInstaller},
      {"/t/.exe", InstallerKind::WindowsInstaller},
      {"/t/a.deb.exe", InstallerKind::WindowsInstaller},
      {"/t/\xff.exe", InstallerKind::WindowsInstaller},
      {"/t/app.AppImage", InstallerKind::AppImage},
      {"/t/.appimage", InstallerKind::AppImage},
      {"/t/a.deb", InstallerKind::Package},
      {"/t/a.exe.deb", InstallerKind::Package},
      {"/t/exe", InstallerKind::Package},
      {"/t/appimage", InstallerKind::Package},
      {"/t/a.zip", InstallerKind::Package},
      {"/t/", InstallerKind::Package},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(korvo::installer_kind_for(c.path), c.kind);
  }
}

std::string text_of(const InvokeAnswer& a) {
  return a.value().is_string() ? a.value().get<std::string>() : a.value().dump();
}

// The commands with TMPDIR set to a folder of the test (not yet existing, so
// that its parents are made too) and an application whose loop is gone, so
// progress events go nowhere.
class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "korvo-update-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base_ = tmpl;
    tmp_ = base_ / "tmp";
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    core_->loop_ended = true;
  }
  void TearDown() override { fs::remove_all(base_); }

  fs::path folder() const { return tmp_ / "korvo-update"; }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The names in a folder, sorted and joined by spaces.
  static std::string names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : " ") + name;
    return out;
  }
  InvokeAnswer begin(std::string_view name, std::optional<uint64_t> total = std::nullopt) {
    return korvo::update_begin(slot_, name, total);
  }
  InvokeAnswer chunk(std::string_view data) { return korvo::update_chunk(app_, slot_, data); }
  InvokeAnswer install() { return korvo::update_install(app_, slot_); }

  korvo::testenv::EnvGuard tmpdir_{{"TMPDIR"}};
  fs::path base_, tmp_;
  std::shared_ptr<shell::Core> core_ = std::make_shared<shell::Core>(
      shell::AppContext{{}, shell::EmbeddedAssets({}), {}, {}, {}, {}, {}});
  shell::AppHandle app_{core_};
  DownloadState slot_;
};

TEST_F(Download, BeginCreatesAnEmptyFileInAFolderOfOurOwn) {
  InvokeAnswer a = begin("../../Setup-2.0.EXE", 5);
  ASSERT_TRUE(a.is_ok()) << text_of(a);
  const fs::path file = folder() / "Setup-2.0.EXE";
  EXPECT_EQ(a.value(), file.string());
  EXPECT_EQ(fs::file_size(file), 0u);
  struct stat st {};
  ASSERT_EQ(::lstat(folder().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(slot_.path, file);
  EXPECT_EQ(slot_.total, 5u);
  EXPECT_EQ(slot_.received, 0u);
}

TEST_F(Download, BeginEmptiesAnExistingFileAndStartsAgainFromZero) {
  ASSERT_TRUE(begin("a.deb", 100).is_ok());
  ASSERT_EQ(chunk("QUJD").value(), 3);
  InvokeAnswer again = begin("a.deb");
  ASSERT_TRUE(again.is_ok()) << text_of(again);
  EXPECT_EQ(fs::file_size(folder() / "a.deb"), 0u);
  EXPECT_EQ(slot_.total, 0u);
  EXPECT_EQ(slot_.received, 0u);
  // A new name leaves the earlier file on disk.
  ASSERT_TRUE(chunk("QUJD").is_ok());
  ASSERT_TRUE(begin("b.AppImage").is_ok());
  EXPECT_EQ(read(folder() / "a.deb"), "ABC");
  EXPECT_EQ(slot_.path, folder() / "b.AppImage");
}

TEST_F(Download, RefusedNamesCreateNothingAndKeepTheDownload) {
  ASSERT_TRUE(begin("keep.deb", 7).is_ok());
  fs::remove_all(folder());
  struct Case {
    const char* name;
    const char* answer;
  } cases[] = {
      {"!!!", "bad installer name"},
      {"", "bad installer name"},
      {"a.zip", "unsupported installer kind"},
      {"..deb", "unsupported installer kind"},
      {"a.deb.zip", "unsupported installer kind"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InvokeAnswer a = begin(c.name, 1);
    EXPECT_FALSE(a.is_ok());
    EXPECT_EQ(a.value(), c.answer);
  }
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_EQ(slot_.path, folder() / "keep.deb");
  EXPECT_EQ(slot_.total, 7u);
}

TEST_F(Download, NoDownloadInProgress) {
  EXPECT_EQ(chunk("QUJD").value(), "no download in progress");
  EXPECT_EQ(install().value(), "no download in progress");
  EXPECT_FALSE(install().is_ok());
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(Download, ChunksAppendAndAnswerTheCount) {
  ASSERT_TRUE(begin("app.deb", 12).is_ok());
  EXPECT_EQ(chunk("QUJD").value(), 3);
  EXPECT_EQ(chunk("").value(), 3);
  InvokeAnswer bad = chunk("REVG*QUJD");
  EXPECT_FALSE(bad.is_ok());
  EXPECT_EQ(bad.value(), "bad base64");
  EXPECT_EQ(read(folder() / "app.deb"), "ABC");
  EXPECT_EQ(slot_.received, 3u);
  EXPECT_EQ(chunk("REVG\nR0hJ").value(), 9);
  EXPECT_EQ(chunk("SktM==ignored").value(), 12);
  EXPECT_EQ(chunk("TU5P").value(), 15);  // more than announced is taken too
  EXPECT_EQ(read(folder() / "app.deb"), "ABCDEFGHIJKLMNO");
}

TEST_F(Download, ChunkAfterTheFileWasDeleted) {
  ASSERT_TRUE(begin("app.deb").is_ok());
  ASSERT_EQ(chunk("QUJD").value(), 3);
  fs::remove(folder() / "app.deb");
  InvokeAnswer a = chunk("REVG");
  EXPECT_FALSE(a.is_ok());
  EXPECT_EQ(a.value(), "No such file or directory");
  EXPECT_EQ(slot_.received, 3u);
  EXPECT_FALSE(fs::exists(folder() / "app.deb"));  // not made again
}

TEST_F(Download, InstallRefusals) {
  struct Case {
    const char* name;
    std::optional<uint64_t> total;
    const char* data;    // chunk sent
    const char* extra;   // bytes added to the file behind the commands' back
    bool remove;         // file deleted before install
    const char* answer;  // exact, or the start of it when it ends in ':'
  } cases[] = {
      {"right after begin", std::nullopt, nullptr, nullptr, false, "incomplete download"},
      {"empty chunk only", 0, "", nullptr, false, "incomplete download"},
      {"file grew", std::nullopt, "QUJD", "x", false, "incomplete download"},
      {"file deleted", std::nullopt, "QUJD", nullptr, true, "incomplete download"},
      {"10 of 12", 12, "QUJDREVGR0hJSg==", nullptr, false, "size mismatch"},
      {"more than announced", 2, "QUJD", nullptr, false, "size mismatch"},
      {"not signed", 3, "QUJD", nullptr, false, "installer not started:"},
      {"not signed, no total", std::nullopt, "QUJD", nullptr, false, "installer not started:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(begin("app.deb", c.total).is_ok());
    const fs::path file = folder() / "app.deb";
    if (c.data != nullptr) {
      ASSERT_TRUE(chunk(c.data).is_ok());
    }
    if (c.extra != nullptr) std::ofstream(file, std::ios::app | std::ios::binary) << c.extra;
    if (c.remove) fs::remove(file);
    const std::string before = c.remove ? "" : read(file);
    const uint64_t received = slot_.received;
    InvokeAnswer a = install();
    EXPECT_FALSE(a.is_ok());
    const std::string text = text_of(a);
    const std::string want = c.answer;
    if (want.back() == ':') {
      EXPECT_EQ(text.rfind(want, 0), 0u) << text;
    } else {
      EXPECT_EQ(text, want);
    }
    if (!c.remove) {
      EXPECT_EQ(read(file), before);
    }
    EXPECT_EQ(slot_.received, received);
    EXPECT_EQ(slot_.path, file);
    EXPECT_FALSE(slot_.verified);
    EXPECT_EQ(names_in(folder()), c.remove ? "" : "app.deb");  // no copy is left behind
  }
}

TEST_F(Download, InstallOfALinkIsRefused) {
  ASSERT_TRUE(begin("app.deb").is_ok());
  ASSERT_TRUE(chunk("QUJD").is_ok());
  const fs::path target = base_ / "target";
  std::ofstream(target) << "ABC";
  fs::remove(folder() / "app.deb");
  fs::create_symlink(target, folder() / "app.deb");
  EXPECT_EQ(install().value(), "incomplete download");
  EXPECT_EQ(read(target), "ABC");
}

TEST_F(Download, BeginForgetsTheCheckedCopy) {
  ASSERT_TRUE(begin("app.deb").is_ok());
  slot_.verified = korvo::VerifiedInstaller{folder() / "verified-x" / "app.deb", 0};
  ASSERT_TRUE(begin("app.deb").is_ok());
  EXPECT_FALSE(slot_.verified);
}

// Bytes added after a check are checked again, not started from the old copy.
TEST_F(Download, ADownloadThatGrewAfterItsCheckIsCheckedAgain) {
  ASSERT_TRUE(begin("app.deb").is_ok());
  ASSERT_TRUE(chunk("QUJD").is_ok());
  const korvo::VerifiedInstaller checked{folder() / "verified-x" / "app.deb", 3};
  slot_.verified = checked;
  ASSERT_TRUE(chunk("REVG").is_ok());
  EXPECT_EQ(text_of(install()).rfind("installer not started: ", 0), 0u);
  EXPECT_EQ(slot_.verified->path, checked.path);
}

TEST_F(Download, FolderThatIsALinkIsRefused) {
  fs::create_directories(tmp_);
  const fs::path elsewhere = base_ / "elsewhere";
  fs::create_directory(elsewhere);
  fs::create_directory_symlink(elsewhere, folder());
  InvokeAnswer a = begin("app.deb", 3);
  EXPECT_FALSE(a.is_ok());
  EXPECT_NE(text_of(a).find("is not ours"), std::string::npos) << text_of(a);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_FALSE(slot_.path);
  EXPECT_EQ(chunk("QUJD").value(), "no download in progress");
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(Download, FolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
  fs::create_directories(folder());
  ASSERT_EQ(::chown(folder().c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(folder().c_str(), 0777), 0);
  InvokeAnswer a = begin("app.deb");
  EXPECT_FALSE(a.is_ok());
  EXPECT_NE(text_of(a).find("is not ours"), std::string::npos) << text_of(a);
  EXPECT_TRUE(fs::is_empty(folder()));
  EXPECT_FALSE(slot_.path);
}

TEST_F(Download, FolderOpenToOthersIsClosed) {
  fs::create_directories(folder());
  ASSERT_EQ(::chmod(folder().c_str(), 0777), 0);
  ASSERT_TRUE(begin("app.deb").is_ok());
  struct stat st {};
  ASSERT_EQ(::stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(Download, FileThatIsALinkIsNotFollowed) {
  fs::create_directories(folder());
  ::chmod(folder().c_str(), 0700);
  const fs::path target = base_ / "target";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, folder() / "app.deb");
  EXPECT_FALSE(begin("app.deb").is_ok());
  EXPECT_EQ(read(target), "keep");
}

TEST(TempDir, TmpdirElseTmp) {
  const korvo::testenv::EnvGuard guard({"TMPDIR"});
  ::setenv("TMPDIR", "/some/where", 1);
  EXPECT_EQ(korvo::temp_dir(), "/some/where");
  ::setenv("TMPDIR", "", 1);
  EXPECT_EQ(korvo::temp_dir(), "/tmp");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(korvo::temp_dir(), "/tmp");
}

}  // namespace
