// Every importer against fixtures written for it: the items each gives (titles, documents,
// tags, notebooks, dates, flags, images by MD5 and type), what it skips and the kinds it names.
// VERDALIS_UPDATE_GOLDEN=1 rewrites the expected files; review their diff before committing.
#include "tests/core/exchange/exchange_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vd::exchange {
namespace {

using namespace test;

// One fixture run: name picks the expected file and the test name, files builds the inputs, and
// source forces an importer (nullopt leaves the choice to the reader).
struct GoldenCase {
  const char* name;
  std::vector<InputFile> (*files)();
  std::optional<std::string> source;
};

// Markdown runs twice, forced and unforced, so both choices are pinned;
// "evernote-refuses-markdown" forces evernote onto a text file as well.
const GoldenCase kCases[] = {
    {"evernote", [] { return std::vector{chosenFile("evernote/Travel.enex")}; }, std::nullopt},
    {"markdown", [] { return chosenFolder("markdown/notes"); }, "markdown"},
    {"markdown-any-source", [] { return chosenFolder("markdown/notes"); }, std::nullopt},
    {"notion", [] { return std::vector{chosenFile("notion/export.zip")}; }, std::nullopt},
    {"html", [] { return chosenFolder("html"); }, "html"},
    {"keep", [] { return std::vector{chosenFile("keep.zip")}; }, std::nullopt},
    {"apple", [] { return std::vector{chosenFile("apple/Groceries.txt"), chosenFile("apple/Recipe.html")}; }, "apple"},
    {"nested", [] { return std::vector{chosenFile("nested.zip")}; }, std::nullopt},
    {"evernote-refuses-markdown", [] { return std::vector{chosenFile("evernote/Travel.enex"), chosenFile("apple/Groceries.txt")}; },
     "evernote"},
    {"broken-enex", [] { return std::vector{chosenFile("broken/unclosed.enex"), chosenFile("broken/laughs.enex")}; },
     std::nullopt},
};

// Shows the case name in gtest output instead of raw bytes.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

class ImportGolden : public ::testing::TestWithParam<GoldenCase> {};

// Parses the case's files, turns the result into JSON and compares its two-space dump with
// expected/<name>.json byte for byte.
TEST_P(ImportGolden, MatchesExpectedItems) {
  const GoldenCase& c = GetParam();
  ImportOptions options;
  options.source = c.source;
  auto result = parseImportFiles(c.files(), options);
  ASSERT_TRUE(result.ok()) << result.error().message;
  const json got = resultJson(*result);
  const auto expectedPath = dataDir() / "expected" / (std::string(c.name) + ".json");
  // When updating, the expected file is rewritten from this run first, so the comparison below
  // passes by construction.
  if (std::getenv("VERDALIS_UPDATE_GOLDEN") != nullptr) writeFile(expectedPath, got.dump(2) + "\n");
  const std::string expected = readFile(expectedPath);
  // An empty read is taken as a missing expected file, so it fails here rather than in a confusing
  // diff.
  ASSERT_FALSE(expected.empty()) << "no expected file " << expectedPath;
  EXPECT_EQ(got.dump(2) + "\n", expected);
}

// gtest parameter names may hold only letters, digits and underscores, hence '-' becomes '_'.
INSTANTIATE_TEST_SUITE_P(Fixtures, ImportGolden, ::testing::ValuesIn(kCases),
                         [](const auto& param) {
                           std::string n = param.param.name;
                           for (char& ch : n) {
                             if (ch == '-') ch = '_';
                           }
                           return n;
                         });

// One damaged archive fails the reading even next to a readable text file; the error keeps the
// "zip: " prefix.
TEST(ImportFiles, AnUnreadableArchiveFailsTheWholeReading) {
  auto result = parseImportFiles({chosenFile("apple/Groceries.txt"), chosenFile("broken/damaged.zip")}, {});
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().message.starts_with("zip: ")) << result.error().message;
}

TEST(ImportFiles, AnArchiveOverTheLimitIsRefusedBeforeReading) {
  // The 400 MiB markdown file is not what fails: the message names the 300 MiB archive limit, and
  // the upper-case ".ZIP" still counts as an archive. Exactly 300 MiB passes, while one byte more
  // is refused.
  auto check = checkZipSizes({{"notes.md", 400ull << 20}, {"Export.ZIP", (300ull << 20) + 1}});
  ASSERT_FALSE(check.ok());
  EXPECT_EQ(check.error().message, "ZIP_TOO_BIG:300");
  EXPECT_TRUE(checkZipSizes({{"Export.zip", 300ull << 20}}).ok());
}

}  // namespace
}  // namespace vd::exchange
