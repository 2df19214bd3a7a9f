// The folder of files kept on this computer, through the bridge operations the page calls.
#include "core/crypto/encoding.h"
#include "host/files/local_files_store.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace vd::host::files {
namespace {
namespace fs = std::filesystem;

// Fixed lower-case UUIDs. The store names a folder after the workspace id and a file after the
// file id plus ".enc".
constexpr const char* kWs = "0b8f2d4e-9c1a-4e7b-8d2f-3a5c6e7f8091";
constexpr const char* kFile = "5e6f7a8b-1c2d-4e3f-9a0b-c1d2e3f4a5b6";

// The dialogs answer what the test says; what they were asked is kept.
class TestShell final : public Shell {
 public:
  void raise() override {}
  Result<void> openInBrowser(const std::string&) override { return okResult(); }
  Result<void> openNoteWindow(const std::string&, const std::string&) override { return okResult(); }
  // Records each dialog title and returns the answer the test set; an empty or blank answer acts
  // as a cancelled dialog in the tests below.
  Result<std::string> chooseFolder(const std::string& title) override {
    asked.push_back(title);
    return answer;
  }
  Result<std::string> chooseSaveFile(const std::string& title, const std::string& name) override {
    asked.push_back(title);
    proposed = name;
    return answer;
  }
  std::string answer;
  std::vector<std::string> asked;
  std::string proposed;
};

// Base64 of size copies of fill, so a test can hit kMaxFileBytes exactly or go one byte over.
std::string b64(std::size_t size, char fill = 'x') {
  const std::string bytes(size, fill);
  return crypto::base64Encode(crypto::asBytes(bytes));
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Read in binary so the bytes come back unchanged; a file that cannot be opened reads as "".
  return {std::istreambuf_iterator<char>(in), {}};
}

// Keeps only the permission bits, to compare with 0600 and 0700. A failed stat is reported and
// leaves the zeroed mode.
unsigned modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

class LocalFilesTest : public ::testing::Test {
 protected:
  // The getter checks withShell on every call, so a test can clear withShell to make the store see
  // no front end.
  LocalFilesTest() : store(home.path(), [this]() -> Shell* { return withShell ? &shell : nullptr; }) {
    registerLocalFilesOperations(store, dispatcher);
  }
  Result<json> call(const std::string& op, json args = json::array()) { return dispatcher.callSync(op, args); }
  // Turns success into "(no error)", so tables compare one string for both outcomes.
  std::string errorOf(const std::string& op, json args) {
    auto answer = call(op, std::move(args));
    return answer.ok() ? "(no error)" : answer.error().message;
  }

  test::TempDir home;
  TestShell shell;
  bool withShell = true;
  // Declared after home, shell and withShell, which its constructor uses; members are built in
  // declaration order.
  LocalFilesStore store;
  bridge::Dispatcher dispatcher;
};

TEST_F(LocalFilesTest, SavesReadsAndDeletesOwnerOnly) {
  // Content of exactly kMaxFileBytes is accepted; the next test refuses one byte more.
  const std::string content = b64(kMaxFileBytes);
  ASSERT_TRUE(call("SaveLocalFile", {kWs, kFile, content}).ok());
  EXPECT_EQ(*call("ReadLocalFile", {kWs, kFile}), content);
  EXPECT_EQ(*call("LocalFileExists", {kWs, kFile}), true);
  const fs::path file = home / "files" / kWs / (std::string(kFile) + ".enc");
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(file.parent_path()), 0700u);
  // A save writes to "<name>.tmp" first, as the failed-write test shows, and must leave no such
  // file behind.
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));

  ASSERT_TRUE(call("DeleteLocalFile", {kWs, kFile}).ok());
  EXPECT_EQ(*call("LocalFileExists", {kWs, kFile}), false);
  // A file never saved (or gone) reads as "" and deletes without complaint.
  EXPECT_EQ(*call("ReadLocalFile", {kWs, kFile}), "");
  EXPECT_TRUE(call("DeleteLocalFile", {kWs, kFile}).ok());
}

TEST_F(LocalFilesTest, RefusesBadIdsAndContentBeforeTouchingTheDisk) {
  const std::string one = b64(1);
  struct Case {
    const char* what;
    const char* op;
    json args;
    const char* error;
  };
  // The "workspace checked first" case has both ids bad, but the workspace error wins.
  const std::vector<Case> cases = {
      {"one byte over the limit", "SaveLocalFile", {kWs, kFile, b64(kMaxFileBytes + 1)}, "file is empty or too large"},
      {"empty content", "SaveLocalFile", {kWs, kFile, ""}, "file is empty or too large"},
      {"not base64", "SaveLocalFile", {kWs, kFile, "@@not base64@@"}, "invalid file data"},
      {"file id with a separator", "SaveLocalFile", {kWs, "5e6f7a8b-1c2d-4e3f-9a0b/c1d2e3f4a5b6", one}, "invalid file"},
      {"file id of 35 characters", "ReadLocalFile", {kWs, "5e6f7a8b-1c2d-4e3f-9a0b-c1d2e3f4a5b"}, "invalid file"},
      {"file id climbing out", "DeleteLocalFile", {kWs, "../../../../etc/passwd"}, "invalid file"},
      {"workspace id climbing out", "LocalFileExists", {"..", kFile}, "invalid workspace"},
      {"workspace checked first", "SaveLocalFile", {"x", "y", one}, "invalid workspace"},
      {"relative folder", "SetFilesDir", {"relative/folder"}, "folder must be an absolute path"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.op, c.args), c.error) << c.what;
  // Every refusal comes before any path is made, so neither the files folder nor the configuration
  // file exists afterwards.
  EXPECT_FALSE(fs::exists(home / "files")) << "a refused call formed a path";
  EXPECT_FALSE(fs::exists(store.filesConfigPath()));

  // Upper-case hexadecimal is the same UUID form.
  EXPECT_TRUE(call("SaveLocalFile", {"0B8F2D4E-9C1A-4E7B-8D2F-3A5C6E7F8091", "5E6F7A8B-1C2D-4E3F-9A0B-C1D2E3F4A5B6", one}).ok());
}

TEST_F(LocalFilesTest, FolderChangeKeepsOldFilesReachable) {
  ASSERT_TRUE(call("SaveLocalFile", {kWs, kFile, b64(10, 'a')}).ok());
  const test::TempDir elsewhere;
  const fs::path chosen = elsewhere / "nested" / "files";
  // The surrounding spaces are trimmed, and the missing nested folders are created with mode 0700.
  ASSERT_TRUE(call("SetFilesDir", {"  " + chosen.string() + " "}).ok());
  EXPECT_EQ(*call("FilesDir"), chosen.string());
  EXPECT_EQ(modeOf(chosen), 0700u);
  EXPECT_EQ(modeOf(store.filesConfigPath()), 0600u);

  // The earlier file stays in the default folder and is still found there.
  EXPECT_EQ(*call("ReadLocalFile", {kWs, kFile}), b64(10, 'a'));
  EXPECT_EQ(*call("LocalFileExists", {kWs, kFile}), true);
  const std::string second = "6e6f7a8b-1c2d-4e3f-9a0b-c1d2e3f4a5b6";
  // New saves go to the chosen folder, while the delete below still finds the older file in the
  // default folder.
  ASSERT_TRUE(call("SaveLocalFile", {kWs, second, b64(5, 'b')}).ok());
  EXPECT_TRUE(fs::exists(chosen / kWs / (second + ".enc")));
  ASSERT_TRUE(call("DeleteLocalFile", {kWs, kFile}).ok());
  EXPECT_FALSE(fs::exists(home / "files" / kWs / (std::string(kFile) + ".enc")));

  // A refused folder leaves the configuration as it was.
  EXPECT_FALSE(call("SetFilesDir", {"not/absolute"}).ok());
  EXPECT_EQ(*call("FilesDir"), chosen.string());

  // An empty folder clears the setting, and FilesDir falls back to files under the profile.
  ASSERT_TRUE(call("SetFilesDir", {""}).ok());
  EXPECT_EQ(*call("FilesDir"), (home / "files").string());
  // A broken configuration counts as none.
  std::ofstream(store.filesConfigPath()) << "{not json";
  EXPECT_EQ(*call("FilesDir"), (home / "files").string());
}

TEST_F(LocalFilesTest, AFailedWriteLeavesTheOldFileWhole) {
  ASSERT_TRUE(call("SaveLocalFile", {kWs, kFile, b64(100, 'o')}).ok());
  const fs::path file = home / "files" / kWs / (std::string(kFile) + ".enc");
  // The temporary name is taken by a folder, so the new content cannot be written.
  fs::create_directory(file.string() + ".tmp");
  // The save must fail. The file is only replaced by renaming the finished temporary file, so the
  // old 100 bytes stay as they were.
  EXPECT_NE(errorOf("SaveLocalFile", {kWs, kFile, b64(200, 'n')}), "(no error)");
  EXPECT_EQ(slurp(file), std::string(100, 'o'));

  // SaveFileCopy writes the same way, temporary file then rename, to the path the dialog returned.
  const fs::path copy = home / "copy.png";
  std::ofstream(copy) << "old copy";
  fs::create_directory(copy.string() + ".tmp");
  shell.answer = copy.string();
  EXPECT_NE(errorOf("SaveFileCopy", {"x.png", b64(50)}), "(no error)");
  EXPECT_EQ(slurp(copy), "old copy");
}

TEST_F(LocalFilesTest, SaveCopyProposesOnlyAPlainName) {
  struct Case {
    std::string suggested;
    std::string proposed;
  };
  const std::vector<Case> cases = {
      {"../../x.png", "x.png"}, {"", "attachment"}, {"  photo.webp ", "photo.webp"},
      {"dir/", "attachment"},   {"..", "attachment"}, {"C:\\Users\\me\\a.mp3", "a.mp3"},
  };
  shell.answer = "";  // cancelled: nothing is written, no error
  for (const auto& c : cases) {
    ASSERT_TRUE(call("SaveFileCopy", {c.suggested, b64(3)}).ok()) << c.suggested;
    EXPECT_EQ(shell.proposed, c.proposed) << c.suggested;
  }
  // The title the save dialog was given.
  EXPECT_EQ(shell.asked.back(), "Save a copy");

  const fs::path target = home / "saved.png";
  shell.answer = target.string();
  ASSERT_TRUE(call("SaveFileCopy", {"x.png", b64(3, 'z')}).ok());
  EXPECT_EQ(slurp(target), "zzz");
  EXPECT_EQ(modeOf(target), 0600u);
  // The size limit also applies to copies, while the dialog answer still names a real target.
  EXPECT_EQ(errorOf("SaveFileCopy", {"x.png", b64(kMaxFileBytes + 1)}), "file is empty or too large");
}

TEST_F(LocalFilesTest, PickingAFolder) {
  shell.answer = "   ";  // cancelled
  // A cancelled pick returns the current folder and writes no configuration.
  EXPECT_EQ(*call("PickFilesDir"), (home / "files").string());
  EXPECT_EQ(shell.asked.back(), "Save local files to");
  EXPECT_FALSE(fs::exists(store.filesConfigPath()));

  const test::TempDir elsewhere;
  shell.answer = (elsewhere / "picked").string();
  // A picked folder is returned and also saved, so FilesDir reports it afterwards.
  EXPECT_EQ(*call("PickFilesDir"), shell.answer);
  EXPECT_EQ(*call("FilesDir"), shell.answer);
}

TEST_F(LocalFilesTest, DialogsNeedTheFront) {
  withShell = false;
  // With no front end both dialogs fail with "app is not ready". SaveFileCopy gets that error even
  // for content "@@", so the front-end check comes before the content is decoded.
  EXPECT_EQ(errorOf("PickFilesDir", json::array()), "app is not ready");
  EXPECT_EQ(errorOf("SaveFileCopy", {"x", "@@"}), "app is not ready");

  // A front without dialogs (a browser tab) says so; the page offers its own way instead.
  withShell = true;
  // Overrides only the three methods it must, so both dialogs fall to Shell's own versions, which
  // the checks below show answer "not available".
  struct NoDialogs final : Shell {
    void raise() override {}
    Result<void> openInBrowser(const std::string&) override { return okResult(); }
    Result<void> openNoteWindow(const std::string&, const std::string&) override { return okResult(); }
  } plain;
  // Called directly on a second store, without the dispatcher.
  LocalFilesStore served(home.path(), [&plain]() -> Shell* { return &plain; });
  EXPECT_EQ(served.pickDir().error().message, "not available");
  EXPECT_EQ(served.saveCopy("a.png", {1, 2, 3}).error().message, "not available");
}

}  // namespace
}  // namespace vd::host::files
