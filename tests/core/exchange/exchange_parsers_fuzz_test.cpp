// Hostile input for every parser of the import and backup code: mutated fixtures and random
// text drawn from each format's own characters. The mutations follow a fixed seed
// (VERDALIS_FUZZ_SEED picks another); nothing may crash, hang or break the item rules.
#include "core/exchange/backup.h"
#include "core/exchange/import/front_matter.h"
#include "core/exchange/import/html_to_doc.h"
#include "core/exchange/import/note_parsers.h"
#include "core/util/text.h"
#include "tests/core/exchange/exchange_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace vd::exchange {
namespace {

// Randomised inputs come from one seeded generator, so a failing run repeats exactly when given
// the same seed, which SCOPED_TRACE prints.
class ExchangeParsersFuzz : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* seed = std::getenv("VERDALIS_FUZZ_SEED");
    // A seed that is not a number parses as 0 under strtoull, which still gives a repeatable run.
    seed_ = seed != nullptr ? std::strtoull(seed, nullptr, 10) : 20261215;
    rng_.seed(seed_);
  }
  // Returns a value in [0, n-1]. For n == 0 it returns 0 without building a distribution, so
  // callers may pass the size of an empty string.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
  char byte() { return static_cast<char>(below(256)); }

  // A few edits: flipped bytes, cut runs, and pieces of the format's own vocabulary.
  std::string mutate(std::string s, const std::vector<std::string>& vocabulary) {
    const std::size_t edits = 1 + below(8);
    for (std::size_t e = 0; e < edits; ++e) {
      // `at` may equal the size, so inserts can append at the end. Erase and duplicate check the
      // bound themselves.
      const std::size_t at = below(s.size() + 1);
      switch (below(4)) {
        case 0:
          // Overwrites a random position, which may differ from `at`.
          if (!s.empty()) s[below(s.size())] = byte();
          break;
        case 1:
          // Removes 1 to 16 bytes; erase clips the run at the end of the string.
          if (at < s.size()) s.erase(at, below(16) + 1);
          break;
        case 2:
          s.insert(at, vocabulary[below(vocabulary.size())]);
          break;
        default:
          // Duplicates up to 63 bytes starting at `at`, right in place, so structures get
          // repeated.
          if (at < s.size()) s.insert(at, s.substr(at, below(64)));
      }
    }
    return s;
  }

  // The rules every item obeys, whatever came in.
  void expectSound(const ImportItem& item) {
    // The title is measured in UTF-16 units, as the page counts length.
    EXPECT_TRUE(text::isValidUtf8(item.title));
    EXPECT_LE(text::utf16Length(item.title), kItemTitleChars);
    EXPECT_LE(item.tags.size(), kItemMaxTags);
    ASSERT_TRUE(item.doc.is_object());
    EXPECT_EQ(item.doc["type"], "doc");
    // A document is never empty: it has at least one block.
    EXPECT_FALSE(item.doc["content"].empty());
    // dump() is called before the size check, so invalid UTF-8 fails the test with an exception
    // rather than passing unnoticed.
    const std::string dumped = item.doc.dump();  // throws on invalid UTF-8
    // Only a document down to its last block may stay over the limit.
    if (item.doc["content"].size() > 1) {
      // The body limit applies only while there are two or more blocks, because trimming stops at
      // the last block.
      EXPECT_LE(text::utf16Length(dumped), kImportLimits.maxBodyChars);
    }
    for (const auto& [key, image] : item.images) {
      // Each attached image must be referenced from the document as `pending:<key>`, unless the
      // body was truncated and the reference cut off.
      EXPECT_TRUE(dumped.find("pending:" + key) != std::string::npos || item.truncated) << key;
    }
  }

  std::uint64_t seed_ = 0;
  std::mt19937_64 rng_;
};

TEST_F(ExchangeParsersFuzz, FrontMatterAndMarkdown) {
  SCOPED_TRACE("seed " + std::to_string(seed_));
  const std::string base = test::readFile(test::dataDir() / "markdown/notes/Work/Plan.md");
  const std::vector<std::string> vocabulary = {"---\n", "\r\n", "title:", "tags: [", "]", "\"", "'", "\\", "- ",
                                               "# ", "![x](", ")", "[", "**", "`", "|", "> ", "\n\n", "<div>", "&#0;"};
  for (int i = 0; i < 500; ++i) {
    const std::string text = mutate(base, vocabulary);
    // Front matter is split off the input and never grows it, whatever the mutation did.
    const FrontMatter fm = parseFrontMatter(text);
    EXPECT_LE(fm.body.size(), text.size());
    auto item = parseMarkdown(text, test::named("fuzz.md"));
    // Markdown reading has no failure case: every mutated text must produce an item.
    ASSERT_TRUE(item.ok()) << item.error().message;
    expectSound(*item);
  }
}

TEST_F(ExchangeParsersFuzz, HtmlNotes) {
  SCOPED_TRACE("seed " + std::to_string(seed_));
  const std::string base = test::readFile(test::dataDir() / "html/checklist.html");
  const std::vector<std::string> vocabulary = {"<ul>", "</ul>", "<li>", "<input type=checkbox checked>", "<table>",
                                               "<tr><td>", "<pre>", "</pre>", "<div style=\"-en-codeblock:true\">",
                                               "<en-todo checked=true>", "<img src=x>", "<b>", "<a href=\"https://x\">",
                                               "<blockquote>", "<h2>", "<!--", "<script>", "\xff", "&amp"};
  for (int i = 0; i < 500; ++i) {
    const std::string text = mutate(base, vocabulary);
    auto item = parseHtmlNote(text, test::named("fuzz.html", "html"));
    // Nesting depth is the only reason an HTML note may be refused.
    if (!item.ok()) {
      EXPECT_EQ(item.error().code, "too_deep");
      continue;
    }
    expectSound(*item);
  }
}

TEST_F(ExchangeParsersFuzz, EnexFiles) {
  SCOPED_TRACE("seed " + std::to_string(seed_));
  const std::string base = test::readFile(test::dataDir() / "evernote/Travel.enex");
  const std::vector<std::string> vocabulary = {"<note>", "</note>", "<![CDATA[", "]]>", "<en-media hash=\"", "/>",
                                               "<resource>", "<data>", "<mime>image/png</mime>", "&lol;", "<!DOCTYPE x [",
                                               "<!ENTITY a \"&a;\">", "<en-todo/>", "\0", "<content>"};
  for (int i = 0; i < 600; ++i) {
    // The vocabulary includes a self-referencing entity and a DOCTYPE. Refusal is allowed only as
    // the one invalid-XML message.
    auto items = parseEnex(mutate(base, vocabulary), {});
    if (!items.ok()) {
      EXPECT_EQ(items.error().message, "This .enex file is not valid XML.");
      continue;
    }
    for (const auto& item : *items) expectSound(item);
  }
}

TEST_F(ExchangeParsersFuzz, KeepJson) {
  SCOPED_TRACE("seed " + std::to_string(seed_));
  const std::string base = test::readFile(test::dataDir() / "keep/Shopping.json");
  const std::vector<std::string> vocabulary = {"[", "]", "{", "}", "\"", ",", ":", "null", "true", "1e999",
                                               "\"textContent\":", "\"listContent\":[", "\\u0000", "\\ud800"};
  // JSON that no longer parses is skipped. Anything that does parse must give a sound Keep item,
  // with no second argument.
  for (int i = 0; i < 3000; ++i) {
    auto parsed = parseJsonNote(mutate(base, vocabulary));
    if (!parsed.ok()) continue;
    expectSound(parseKeepNote(*parsed, nullptr));
  }
  // A million nested arrays is refused before parsing.
  auto deep = parseJsonNote(std::string(1'000'000, '[') + std::string(1'000'000, ']'));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message, "JSON nested too deeply");
}

TEST_F(ExchangeParsersFuzz, ArchivesOfNotes) {
  SCOPED_TRACE("seed " + std::to_string(seed_));
  const std::string base = test::readFile(test::dataDir() / "notion/export.zip");
  for (int i = 0; i < 300; ++i) {
    std::string bytes = base;
    // Overwrites 1 to 6 random bytes. One run in five also truncates the archive at a random
    // length, possibly to nothing.
    for (std::size_t m = 0, n = 1 + below(6); m < n; ++m) bytes[below(bytes.size())] = byte();
    if (chance(20)) bytes.resize(below(bytes.size()));
    // The archive is passed with the same string as both its name and its path, as a single chosen
    // file.
    auto result = parseImportFiles({{"export.zip", "export.zip", bytes}}, {});
    if (!result.ok()) continue;
    for (const auto& item : result->items) expectSound(item);
  }
}

TEST_F(ExchangeParsersFuzz, BackupFiles) {
  SCOPED_TRACE("seed " + std::to_string(seed_));
  // Sealed at the smallest count the format accepts, so the 12 opens stay quick.
  const std::string good = sealBackup("payload of a backup", "long enough", 100'000).value();
  for (int i = 0; i < 12; ++i) {
    std::string file = good;
    // Overwrites 1 to 3 random bytes. A quarter of the runs also truncate the file.
    for (std::size_t m = 0, n = 1 + below(3); m < n; ++m) file[below(file.size())] = byte();
    if (chance(25)) file.resize(below(file.size()));
    // A byte may be overwritten with its own value, leaving the file intact, and an intact file
    // would open.
    if (file == good) continue;
    auto opened = openBackup(file, "long enough");
    ASSERT_FALSE(opened.ok());
    // Any damage must be reported as either "format" or "passphrase", never as some other code.
    EXPECT_TRUE(opened.error().code == "format" || opened.error().code == "passphrase");
  }
}

}  // namespace
}  // namespace vd::exchange
