// Hostile input ends quickly with a clear message, and the rest of the reading goes on: deep
// nesting refused before the HTML parser sees it, member names that try to leave the archive,
// archives that expand without end, entity bombs in ENEX.
#include "core/exchange/import/html_tree.h"
#include "core/exchange/import/import_files.h"
#include "core/exchange/import/note_parsers.h"
#include "tests/core/exchange/exchange_test_support.h"
#include "core/zip/zip_writer.h"
#include "tests/core/zip/raw_zip.h"

#include <gtest/gtest.h>

namespace vd::exchange {
namespace {

std::string nested(std::size_t depth, const std::string& open = "<div>", const std::string& close = "</div>") {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += open;
  s += "deep";
  for (std::size_t i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(ImportHostile, DepthIsEstimatedFromTagsAlone) {
  struct Case {
    std::string html;
    std::size_t depth;
  } cases[] = {
      {"<div><p>a<p>b<p>c</div>", 1},                       // paragraphs close each other
      {"<ul><li>a<li>b<li>c</ul>", 1},
      {"<div><br><img src=x><hr/><input></div>", 1},        // void elements hold nothing
      {"<div><span/><span/></div>", 1},                      // self-closed
      {"<!-- <div><div><div> --><b>x</b>", 1},
      {"<script>if (a<b) { '<div><div>' }</script><i>x</i>", 1},
      {"<div title='a>b'><div>x</div></div>", 2},
      {nested(50), 50},
      {nested(3000, "<b>", ""), 3000},                       // never closed: every one counts
  };
  for (const auto& c : cases) EXPECT_EQ(estimatedHtmlDepth(c.html), c.depth) << c.html.substr(0, 80);
}

TEST(ImportHostile, DeepHtmlIsRefusedBeforeParsing) {
  auto deep = parseHtmlNote(nested(10'000), test::named("deep.html"));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().code, "too_deep");
  EXPECT_EQ(deep.error().message, "HTML nested 10000 levels deep (the limit is 1000)");
  // Just under the bound it parses, and the conversion keeps its own stack small.
  auto fine = parseHtmlNote(nested(kMaxHtmlDepth), test::named("fine.html"));
  ASSERT_TRUE(fine.ok()) << fine.error().message;

  // In a reading, the deep file is listed with its message and the others still come in.
  auto result = parseImportFiles({{"deep.html", "deep.html", nested(10'000)}, {"ok.md", "ok.md", "# Fine\n"}}, {});
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(result->items.size(), 1u);
  EXPECT_EQ(result->items[0].title, "Fine");
  EXPECT_EQ(result->skipped, std::vector<std::string>{"deep.html (HTML nested 10000 levels deep (the limit is 1000))"});
}

TEST(ImportHostile, MarkdownShapesThatGrowTheConvertersStayBounded) {
  // Deep quotes become deep HTML and are refused; long runs of brackets and wide tables are
  // read (their cost is measured in the benchmark); over the size bound a file is not read.
  struct Case {
    const char* what;
    std::string text;
    bool read;
  } cases[] = {
      {"quotes 5,000 deep", std::string(5000, '>') + " x\n", false},
      {"50,000 brackets", std::string(50'000, '[') + "x" + std::string(50'000, ']'), true},
      {"a table 100 columns wide", [] {
         std::string row = "|", rule = "|";
         for (int i = 0; i < 100; ++i) {
           row += " c |";
           rule += "---|";
         }
         std::string t = row + "\n" + rule + "\n";
         for (int i = 0; i < 100; ++i) t += row + "\n";
         return t;
       }(), true},
      {"a table 20,000 rows long", [] {
         std::string t = "| a | b |\n|---|---|\n";
         for (int i = 0; i < 20'000; ++i) t += "| " + std::to_string(i) + " | x |\n";
         return t + "\nafter the table\n";
       }(), true},
      {"over the size bound", std::string(kMaxMarkdownFileBytes + 1, 'a'), false},
  };
  for (const auto& c : cases) {
    auto item = parseMarkdown(c.text, test::named("x.md"));
    EXPECT_EQ(item.ok(), c.read) << c.what;
    if (item.ok()) {
      EXPECT_LE(item->doc.dump().size(), 1'000'000u) << c.what;
    }
    if (item.ok() && std::string(c.what).starts_with("a table 20,000")) {
      // The first 500 rows as lines (the header among them), then the text after the table.
      const json& blocks = item->doc["content"];
      ASSERT_EQ(blocks.size(), 501u);
      EXPECT_EQ(blocks[1]["content"][0]["text"], "0 | x");
      EXPECT_EQ(blocks.back()["content"][0]["text"], "after the table");
    }
  }
}

TEST(ImportHostile, MemberNamesNeverLeaveTheArchive) {
  using zip::test::rawZip;
  // Names with "/." count as hidden and are skipped; these climb with backslashes instead.
  const std::string archive = rawZip({{"up\\..\\..\\escape.md", "# Up\n"},
                                      {"/abs/rooted.md", "# Rooted\n"},
                                      {"C:\\drive\\win.md", "# Drive\n"},
                                      {"back\\slash.md", "# Slash\n"},
                                      {"img\\..\\..\\pic.png", "\x89PNG"},
                                      {"../../hidden.md", "# Hidden\n"},
                                      {"ref.md", "# Ref\n\n![p](../../pic.png)\n"}});
  zip::ExpansionBudget budget;
  auto files = expandFiles({{"evil.zip", "evil.zip", archive}}, budget);
  ASSERT_TRUE(files.ok()) << files.error().message;
  std::vector<std::string> paths;
  for (const auto& f : *files) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"escape.md", "abs/rooted.md", "drive/win.md", "back/slash.md", "pic.png",
                                             "ref.md"}));
  // A reference climbing out of the archive finds only what is inside it.
  auto result = parseImportFiles({{"evil.zip", "evil.zip", archive}}, {});
  ASSERT_TRUE(result.ok());
  const ImportItem& ref = result->items.back();
  EXPECT_EQ(ref.title, "Ref");
  ASSERT_EQ(ref.images.size(), 1u);
  EXPECT_EQ(ref.images.begin()->second.name, "pic.png");
}

TEST(ImportHostile, ArchivesThatExpandWithoutEndHitTheBudget) {
  using zip::test::rawZip;
  // Overlapping entries: 2,000 central entries over one member.
  const std::string overlapping = rawZip({{"same.md", std::string(64 << 10, 'z')}}, 2000);
  auto result = parseImportFiles({{"overlap.zip", "overlap.zip", overlapping}}, {});
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().message.starts_with("zip: ")) << result.error().message;

  // Nested archives whose members together pass the budget: the 1 GiB budget, shrunk here to
  // 4 MiB, ends the reading however the bytes are spread.
  std::vector<zip::test::RawMember> members;
  for (int i = 0; i < 12; ++i) members.push_back({"n" + std::to_string(i) + ".md", std::string(256 << 10, 'n')});
  const std::string inner = rawZip(members);
  const std::string outer = rawZip({{"a.zip", inner}, {"b.zip", inner}});
  zip::ExpansionBudget budget(4u << 20);
  auto nest = expandFiles({{"nest.zip", "nest.zip", outer}}, budget);
  ASSERT_FALSE(nest.ok());
  EXPECT_EQ(nest.error().message, "zip expands past its limit");

  // An end record claiming a billion entries is refused before the directory is read.
  const std::string claims = rawZip({{"a.md", "# A\n"}}, 1, 1'000'000'000);
  auto many = parseImportFiles({{"many.zip", "many.zip", claims}}, {});
  ASSERT_FALSE(many.ok());
  EXPECT_EQ(many.error().message, "too many entries in zip: 1000000000");
}

TEST(ImportHostile, AMemberWhoseHeaderLiesIsLeftOut) {
  // The headers say 4 bytes, the compressed data holds 50,000: the member limit cuts it while
  // reading, and only that member goes.
  auto writer = zip::ZipWriter::create();
  ASSERT_TRUE(writer->add("big.md", std::string(50'000, 'b')).ok());
  const std::string archive = zip::test::withUncompressedSize(writer->finish().value(), 4);
  zip::ExpansionBudget budget;
  auto files = expandFiles({{"liar.zip", "liar.zip", archive}}, budget, 1024);
  ASSERT_TRUE(files.ok()) << files.error().message;
  EXPECT_TRUE(files->empty());
}

TEST(ImportHostile, EnexEntitiesAreNeverExpandedOrFetched) {
  auto items = parseEnex(test::readFile(test::dataDir() / "broken/laughs.enex"), {});
  ASSERT_TRUE(items.ok()) << items.error().message;
  ASSERT_EQ(items->size(), 1u);
  const ImportItem& item = (*items)[0];
  EXPECT_EQ(item.title.find("root:"), std::string::npos);
  EXPECT_LT(item.title.size() + item.doc.dump().size(), 1000u);
}

}  // namespace
}  // namespace vd::exchange
