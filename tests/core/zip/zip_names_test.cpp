// Member names: the installer's Windows-path cleaning and the importers' archive paths, which
// must never name anything outside the archive whatever the name holds.
#include "core/zip/entry_names.h"

#include <gtest/gtest.h>

namespace vd::zip {
namespace {

// cleanEntryName turns slashes into backslashes and folds '.', empty and 'a/..' steps lexically. A
// leading '..' that cannot fold is kept, leading slashes and UNC prefixes are dropped, drive
// letters stay, an empty name becomes '.' and a lone '/' becomes empty.
TEST(ZipNames, CleansNamesAsWindowsPaths) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"index.html", "index.html"},      {"a/b/c.js", "a\\b\\c.js"},   {"a//b", "a\\b"},
      {"./a/./b/", "a\\b"},              {"a/../b", "b"},              {"../x", "..\\x"},
      {"a/../../x", "..\\x"},            {"/x", "x"},                  {"/../x", "x"},
      {"\\\\server\\share\\x", "server\\share\\x"}, {"C:\\x", "C:\\x"}, {"", "."},
      {".", "."},                        {"/", ""},                    {"a\\..\\..\\..\\b", "..\\..\\b"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanEntryName(c.in), c.out) << c.in;
}

// inDir compares paths as text: '/r/b/../c' leaves the folder, '/r/bc' is outside '/r/b' despite
// the shared prefix, and '..x' is an ordinary name.
TEST(ZipNames, InDirIsLexical) {
  EXPECT_TRUE(inDir("/r/b", "/r/b"));
  EXPECT_TRUE(inDir("/r/b", "/r/b/x/y"));
  EXPECT_TRUE(inDir("/r/b/", "/r/b/..x"));
  EXPECT_FALSE(inDir("/r/b", "/r/b/../c"));
  EXPECT_FALSE(inDir("/r/b", "/r/bc"));
  EXPECT_FALSE(inDir("/r/b", "/"));
}

// Unlike cleanEntryName, archivePath drops any '..' that would climb above the root, strips
// leading drive letters and slashes, uses forward slashes, and removes NUL and control bytes from
// names.
TEST(ZipNames, ArchivePathsNeverLeaveTheArchive) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"Work/Plan.md", "Work/Plan.md"},
      {"../../x", "x"},
      {"a/../../../b/c", "b/c"},
      {"/abs/file.md", "abs/file.md"},
      {"C:\\x\\y.md", "x/y.md"},
      {"c:/y.md", "y.md"},
      {"dir\\sub\\n.md", "dir/sub/n.md"},
      {std::string("a\0b/c.md", 8), "ab/c.md"},
      {"a\x01\x1f\x7f/b", "a/b"},
      {"./a//./b/", "a/b"},
      {"..", ""},
      {"", ""},
      {"notes/C:/z", "notes/C:/z"},  // only a drive in front names a drive
      {"..hidden/x", "..hidden/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(archivePath(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vd::zip
