// Unpacking bundle archives: hostile names, size limits, the "dist" layout, damaged archives.
#include "host/ota/unzip.h"
#include "tests/host/ota/ota_testkit.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <random>

namespace vd::ota {
namespace {

namespace fs = std::filesystem;
using test::listTree;
using test::writeZip;
using test::ZipEntry;

// Each test gets a temporary folder holding bundle.zip, the out folder that archives unpack into,
// and an outside folder with one sentinel file.
class OtaUnzipArchive : public ::testing::Test {
 protected:
  // dest sits beside a sentinel folder, so any write outside dest shows.
  fs::path archive() const { return dir_ / "bundle.zip"; }
  fs::path dest() const { return dir_ / "out"; }
  // Rewrites the archive and empties dest before unpacking, so each call inside a loop sees only
  // its own entries.
  Result<void> unpack(const std::vector<ZipEntry>& entries) {
    writeZip(archive(), entries);
    fs::remove_all(dest());
    fs::create_directories(dest());
    return unzipSafe(archive(), dest());
  }
  // Checks the two places an escaping path would land. The sentinel folder must still hold only
  // keep.txt, and no new name may appear at the top of the temporary folder.
  void expectNothingEscaped() {
    EXPECT_EQ(listTree(dir_ / "outside"), std::vector<std::string>{"keep.txt"});
    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(dir_.path())) top.push_back(e.path().filename().string());
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"bundle.zip", "out", "outside"}));
  }
  void SetUp() override { test::writeFile(dir_ / "outside" / "keep.txt", "keep"); }

  vd::test::TempDir dir_;
};

TEST_F(OtaUnzipArchive, RefusesUnsafeNames) {
  // Each name must reject the whole archive and appear exactly in the message, even though
  // index.html beside it is fine. Even ..hidden, which only starts with two dots, is refused.
  for (const char* name : {"../x", "a/../../x", "C:\\x", "C:/x", "a:\\b", "dir/a:\\b", "..\\x", "..", "./",
                           "dist/../../x", "..hidden"}) {
    auto r = unpack({{"index.html", "<html>", false}, {name, "evil", false}});
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error().message, std::string("unsafe path in zip: ") + name);
    expectNothingEscaped();
  }
}

TEST_F(OtaUnzipArchive, RootedNamesStayInside) {
  // A leading slash is dropped rather than refused. /../a/b.js lands as a/b.js inside dest, so
  // rooted names are confined instead of rejected.
  ASSERT_TRUE(unpack({{"/index.html", "<html>", false}, {"/../a/b.js", "b", false}}).ok());
  EXPECT_EQ(listTree(dest()), (std::vector<std::string>{"a/", "a/b.js", "index.html"}));
  expectNothingEscaped();
}

TEST_F(OtaUnzipArchive, DistFolderUnpacksLikeTopLevel) {
  // The first unpack records the tree a flat archive gives. The second puts the same files under
  // dist/ and must produce the same tree.
  ASSERT_TRUE(unpack({{"index.html", "<html>", false}, {"assets/", "", true}, {"assets/app.js", "js", false}}).ok());
  const auto flat = listTree(dest());
  ASSERT_TRUE(unpack({{"dist/", "", true},
                      {"dist/index.html", "<html>", false},
                      {"dist/assets/", "", true},
                      {"dist/assets/app.js", "js", false}})
                  .ok());
  EXPECT_EQ(listTree(dest()), flat);
  EXPECT_EQ(test::readFile(dest() / "assets" / "app.js"), "js");
  // Unpacked files get mode 0644 whatever the archive says.
  EXPECT_EQ(fs::status(dest() / "index.html").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(OtaUnzipArchive, FileSizeLimit) {
  // Exactly kMaxUnpackedFile bytes is accepted and one byte more is refused, so the limit is
  // inclusive.
  const std::string limit(kMaxUnpackedFile, '\0');
  ASSERT_TRUE(unpack({{"index.html", "<html>", false}, {"big.bin", limit, false}}).ok());
  EXPECT_EQ(fs::file_size(dest() / "big.bin"), kMaxUnpackedFile);

  auto r = unpack({{"index.html", "<html>", false}, {"big.bin", limit + "x", false}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "file too large in zip: big.bin");
  expectNothingEscaped();
}

TEST_F(OtaUnzipArchive, FileAndFolderOfOneNameFail) {
  // a as a file and a/b, which needs a as a folder, cannot both exist. Only the failure is
  // checked, not its message.
  auto r = unpack({{"a", "file", false}, {"a/b", "inner", false}});
  EXPECT_FALSE(r.ok());
}

TEST_F(OtaUnzipArchive, DamagedArchivesFailCleanly) {
  writeZip(archive(), {{"index.html", std::string(5000, 'x') + "<html>", false},
                       {"assets/app.js", "console.log(1);", false},
                       {"a/b/c.css", "body{}", false}});
  const std::string good = test::readFile(archive());
  // A fixed seed makes the 400 damaged archives the same on every run.
  std::mt19937 rng(7);
  int refused = 0;
  for (int round = 0; round < 400; ++round) {
    std::string bytes = good;
    // Each round overwrites 1 to 6 random bytes. In about one round in five it also truncates the
    // archive to a random length.
    const int flips = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < flips; ++i) bytes[rng() % bytes.size()] = static_cast<char>(rng());
    if (rng() % 5 == 0) bytes.resize(rng() % bytes.size());
    test::writeFile(archive(), bytes);
    fs::remove_all(dest());
    fs::create_directories(dest());
    if (!unzipSafe(archive(), dest()).ok()) ++refused;
    expectNothingEscaped();
  }
  // Not every damaged copy has to fail, so the test only requires at least one refusal, with
  // nothing escaping in any round.
  EXPECT_GT(refused, 0);
  test::writeFile(archive(), "not a zip");
  auto r = unzipSafe(archive(), dest());
  ASSERT_FALSE(r.ok());
  // A file that is not a zip at all must fail with a message prefixed "zip: ".
  EXPECT_TRUE(r.error().message.starts_with("zip: ")) << r.error().message;
}

}  // namespace
}  // namespace vd::ota
