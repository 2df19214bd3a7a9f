// Properties of the body and row merge over thousands of random (base, local, server) triples,
// each side made by random edits of a random base. Every failure names the seed that rebuilds
// its triple; VERDALIS_MERGE_SEED picks another first seed.
#include "core/store/merge_doc.h"
#include "core/store/merge_row.h"

#include "core/document/document.h"
#include "core/store/hlc.h"
#include "core/store/row.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace vd::store {
namespace {

std::uint32_t firstSeed() {
  const char* env = std::getenv("VERDALIS_MERGE_SEED");
  return env != nullptr ? static_cast<std::uint32_t>(std::strtoul(env, nullptr, 10)) : 1234567u;
}

// Builds random note bodies and random edits of them. Words are drawn from a small shared
// vocabulary or made fresh, so sequences hold both repeated and unique items.
class BodyMaker {
 public:
  explicit BodyMaker(std::uint32_t seed) : rng_(seed) {}
  // From now on every line and block is new: no shared words, no empty lines or paragraphs.
  void onlyFreshContent() { fresh_ = true; }

  std::size_t below(std::size_t n) { return n == 0 ? 0 : rng_() % n; }
  bool chance(int percent) { return static_cast<int>(below(100)) < percent; }

  std::string freshWord() { return "w" + std::to_string(next_++); }
  std::string line() {
    if (fresh_) return freshWord() + " " + freshWord();
    if (chance(10)) return "";
    if (chance(25)) return "common " + std::to_string(below(3));
    return freshWord() + " " + freshWord();
  }

  json textNode(const std::string& value) {
    json node = {{"type", "text"}, {"text", value}};
    if (chance(20)) node["marks"] = json::array({{{"type", chance(50) ? "bold" : "italic"}}});
    return node;
  }
  json textBlock(const std::string& type, const std::vector<std::string>& lines) {
    json content = json::array();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) content.push_back({{"type", "hardBreak"}});
      if (!lines[i].empty()) content.push_back(textNode(lines[i]));
    }
    json block = {{"type", type}};
    if (type == "heading") block["attrs"] = {{"level", 1 + below(3)}};
    if (!content.empty()) block["content"] = std::move(content);
    return block;
  }
  json block() {
    const std::size_t kind = below(10);
    if (kind == 0) return {{"type", "image"}, {"attrs", {{"src", "att:" + freshWord()}}}};
    if (kind == 1 && !fresh_) return {{"type", "paragraph"}};  // empty paragraphs repeat on purpose
    std::vector<std::string> lines(1 + below(3));
    for (std::string& l : lines) l = line();
    return textBlock(kind == 2 ? "heading" : "paragraph", lines);
  }
  json doc(std::size_t maxBlocks) {
    json content = json::array();
    for (std::size_t n = below(maxBlocks + 1); n > 0; --n) content.push_back(block());
    return {{"type", "doc"}, {"content", std::move(content)}};
  }

  // One random change of a text block: a line rewritten, added or removed.
  json editLines(const json& block) {
    std::vector<std::string> lines = linesOf(block);
    const std::size_t at = below(lines.size());
    switch (below(3)) {
      case 0: lines[at] = line(); break;
      case 1: lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(below(lines.size() + 1)), line()); break;
      default: if (lines.size() > 1) lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at)); break;
    }
    json edited = textBlock(block["type"].get<std::string>(), lines);
    if (block.contains("attrs")) edited["attrs"] = block["attrs"];
    return edited;
  }

  // The document after 1 to 4 random edits; `allowed` says which base positions this side may
  // touch (every one when empty).
  json edit(const json& base, const std::vector<bool>& allowed = {}) {
    std::vector<json> blocks = base["content"];
    std::vector<int> origin(blocks.size());  // base index of each block, -1 for new ones
    for (std::size_t i = 0; i < origin.size(); ++i) origin[i] = static_cast<int>(i);
    auto mayTouch = [&](std::size_t at) {
      return allowed.empty() || (origin[at] >= 0 && allowed[static_cast<std::size_t>(origin[at])]);
    };
    // New blocks go in front of a block this side owns, or at the end.
    auto mayInsertAt = [&](std::size_t at) { return at == blocks.size() || mayTouch(at); };
    for (std::size_t edits = 1 + below(4); edits > 0; --edits) {
      const std::size_t at = below(blocks.size() + 1);
      const std::size_t what = below(5);
      if (what == 0 || at == blocks.size()) {
        if (!mayInsertAt(at)) continue;
        blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(at), block());
        origin.insert(origin.begin() + static_cast<std::ptrdiff_t>(at), -1);
        continue;
      }
      if (!mayTouch(at)) continue;
      const bool isText = blocks[at].value("type", "") != "image" && blocks[at].contains("content");
      if (what == 1) {
        blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(at));
        origin.erase(origin.begin() + static_cast<std::ptrdiff_t>(at));
      } else if (what == 2 || !isText) {
        blocks[at] = block();
      } else if (what == 3) {
        blocks[at] = editLines(blocks[at]);
      } else {
        blocks[at] = textBlock(blocks[at]["type"].get<std::string>(), linesOf(blocks[at]));  // marks dropped
        if (chance(50)) blocks[at]["attrs"] = {{"level", 1 + below(3)}};
      }
    }
    return {{"type", "doc"}, {"content", blocks}};
  }

  // The lines of a paragraph or heading as the merge reads them.
  static std::vector<std::string> linesOf(const json& block) {
    std::vector<std::string> lines(1);
    const auto content = block.find("content");
    if (content == block.end()) return lines;
    for (const json& node : *content) {
      if (node["type"] == "hardBreak") {
        lines.emplace_back();
      } else if (node["type"] == "text") {
        lines.back() += node["text"].get<std::string>();
      }
    }
    return lines;
  }

 private:
  std::mt19937 rng_;
  std::size_t next_ = 0;
  bool fresh_ = false;
};

// Everything a body shows: each text line, and each image by its source.
std::multiset<std::string> piecesOf(const json& doc) {
  std::multiset<std::string> pieces;
  if (!doc.is_object() || !doc.contains("content")) return pieces;
  for (const json& block : doc["content"]) {
    if (block["type"] == "image") {
      pieces.insert("image " + block["attrs"]["src"].get<std::string>());
    } else {
      for (const std::string& line : BodyMaker::linesOf(block)) pieces.insert(line);
    }
  }
  return pieces;
}

// What a side added: pieces it shows that the base nowhere shows.
std::set<std::string> addedPieces(const json& base, const json& side) {
  const std::multiset<std::string> before = piecesOf(base);
  std::set<std::string> added;
  for (const std::string& piece : piecesOf(side)) {
    if (before.count(piece) == 0) added.insert(piece);
  }
  return added;
}

bool isMergeFailure(const std::string& code) {
  return code == kMergeConflict || code == kMergeTooLarge || code == kMergeUnsupported;
}

// Enough triples to meet the rare shapes (overlapping regions, repeated blocks, both outcomes)
// while the whole file runs in a few seconds under the address sanitizer, whose allocator
// dominates the cost of a document merge.
constexpr int kDocTriples = 500;
constexpr int kEqualTriples = 300;
constexpr int kTextTriples = 1500;

// Runs `check` on `count` consecutive seeds, naming the seed of a failure and stopping there.
template <typename Check>
void forEachSeed(int count, const Check& check) {
  const std::uint32_t seed0 = firstSeed();
  for (int round = 0; round < count; ++round) {
    const std::uint32_t seed = seed0 + static_cast<std::uint32_t>(round);
    SCOPED_TRACE("seed " + std::to_string(seed));
    check(seed);
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(MergeProperty, NoEditVanishes) {
  ManualClock clock;
  Hlc hlc("propnode", clock);
  int merged = 0;
  int copied = 0;
  forEachSeed(kDocTriples, [&](std::uint32_t seed) {
    BodyMaker maker(seed);
    const json base = maker.doc(10);
    const json local = maker.edit(base);
    const json server = maker.edit(base);

    // The note as the two devices hold it: both changed the body since the base.
    json serverRow = ROW_DEFAULTS("notes");
    serverRow.update({{"id", "4c1d7e2a-5b6f-4a8c-9d0e-1f2a3b4c5d6e"}, {"workspace_id", "w"}, {"version", 2},
                      {"title", "Trip"}, {"body", server}, {"body_text", notes::docToText(server)},
                      {"clocks", {{"body", "1700000000003-0000-server00"}}}});
    json localRow = serverRow;
    localRow.update({{"body", local}, {"body_text", notes::docToText(local)},
                     {"clocks", {{"body", "1700000000002-0000-local000"}}},
                     {"_dirty", 1},
                     {"_base", {{"version", 1}, {"body", base}, {"clocks", {{"body", "1700000000001-0000-base0000"}}}}}});
    RowMerge result;
    ASSERT_NO_THROW(result = mergeRow("notes", localRow, serverRow, hlc, clock, [] { return "copy"; }));

    if (result.conflictCopy) {
      ++copied;
      const Result<json> body = mergeDoc(base, local, server);
      ASSERT_FALSE(body.ok()) << "a copy is only made when the bodies do not merge";
      EXPECT_TRUE(isMergeFailure(body.error().code)) << body.error().code;
      EXPECT_EQ(result.row["body"], server) << "the backend's body stays";
      EXPECT_EQ((*result.conflictCopy)["body"], local) << "the local body lives on in the copy";
      return;
    }
    ++merged;
    const std::multiset<std::string> shown = piecesOf(result.row["body"]);
    for (const json* side : {&local, &server}) {
      for (const std::string& piece : addedPieces(base, *side)) {
        EXPECT_GE(shown.count(piece), 1u) << "'" << piece << "' vanished from " << result.row["body"].dump();
      }
    }
  });
  // Both outcomes must be common, or the property proved little.
  EXPECT_GT(merged, kDocTriples / 10);
  EXPECT_GT(copied, kDocTriples / 10);
}

TEST(MergeProperty, DisjointEditsKeepBothSides) {
  forEachSeed(kDocTriples, [&](std::uint32_t seed) {
    BodyMaker maker(seed);
    // Distinct blocks, so every side's change is one stretch of blocks it alone owns.
    maker.onlyFreshContent();
    const json base = maker.doc(14);
    std::vector<bool> localOwns(base["content"].size());
    for (std::size_t i = 0; i < localOwns.size(); ++i) localOwns[i] = (i / (1 + seed % 3)) % 2 == 0;
    std::vector<bool> serverOwns(localOwns.size());
    std::transform(localOwns.begin(), localOwns.end(), serverOwns.begin(), [](bool b) { return !b; });
    const json local = maker.edit(base, localOwns);
    const json server = maker.edit(base, serverOwns);

    const Result<json> merged = mergeDoc(base, local, server);
    const std::string triple =
        "\nbase " + base.dump() + "\nlocal " + local.dump() + "\nserver " + server.dump();
    ASSERT_TRUE(merged.ok()) << merged.error().code << triple;
    // Every new block of either side is there, and every base block both sides kept.
    const auto blocksOf = [](const json& d) {
      std::set<std::string> texts;
      for (const json& b : d["content"]) texts.insert(canonicalJson(b));
      return texts;
    };
    const std::set<std::string> inBase = blocksOf(base);
    const std::set<std::string> inLocal = blocksOf(local);
    const std::set<std::string> inServer = blocksOf(server);
    const std::set<std::string> inMerged = blocksOf(*merged);
    for (const std::set<std::string>* side : {&inLocal, &inServer}) {
      for (const std::string& b : *side) {
        const bool kept = inBase.count(b) == 0 || (inLocal.count(b) == 1 && inServer.count(b) == 1);
        if (kept && inMerged.count(b) == 0) ADD_FAILURE() << "lost " << b << triple << "\nmerged " << merged->dump();
      }
    }
    const std::size_t expectedSize =
        local["content"].size() + server["content"].size() - base["content"].size();
    EXPECT_EQ((*merged)["content"].size(), expectedSize) << merged->dump();
  });
}

TEST(MergeProperty, EqualSidesComeBackUnchanged) {
  forEachSeed(kEqualTriples, [&](std::uint32_t seed) {
    BodyMaker maker(seed);
    const json base = maker.doc(10);
    const json side = maker.edit(base);
    for (const auto& [b, l, s] : {std::tuple{&base, &side, &side}, std::tuple{&base, &base, &side},
                                  std::tuple{&base, &side, &base}}) {
      const Result<json> merged = mergeDoc(*b, *l, *s);
      ASSERT_TRUE(merged.ok());
      EXPECT_EQ(*merged, side);
    }
    const std::string text = notes::docToText(side);
    const Result<std::string> lines = mergeLines(notes::docToText(base), text, text);
    ASSERT_TRUE(lines.ok());
    EXPECT_EQ(*lines, text);
  });
}

TEST(MergeProperty, LineMergesKeepEveryAddedLine) {
  auto join = [](const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i > 0 ? "\n" : "") + lines[i];
    return text;
  };
  forEachSeed(kTextTriples, [&](std::uint32_t seed) {
    BodyMaker maker(seed);
    const json baseBlock = maker.textBlock("paragraph", {maker.line(), maker.line(), maker.line(), maker.line()});
    json localBlock = baseBlock;
    json serverBlock = baseBlock;
    for (std::size_t n = 1 + maker.below(3); n > 0; --n) localBlock = maker.editLines(localBlock);
    for (std::size_t n = 1 + maker.below(3); n > 0; --n) serverBlock = maker.editLines(serverBlock);
    const std::vector<std::string> base = BodyMaker::linesOf(baseBlock);
    const std::vector<std::string> local = BodyMaker::linesOf(localBlock);
    const std::vector<std::string> server = BodyMaker::linesOf(serverBlock);

    Result<std::string> merged = Error{};
    ASSERT_NO_THROW(merged = mergeLines(join(base), join(local), join(server)));
    if (!merged.ok()) {
      EXPECT_EQ(merged.error().code, kMergeConflict);
      return;
    }
    const std::string text = "\n" + *merged + "\n";
    for (const auto* side : {&local, &server}) {
      for (const std::string& line : *side) {
        if (std::find(base.begin(), base.end(), line) != base.end()) continue;
        EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << "'" << line << "' vanished";
      }
    }
  });
}

// Random JSON of every kind, shaped loosely like rows and documents.
class Garbage {
 public:
  explicit Garbage(std::uint32_t seed) : rng_(seed) {}
  json value(int depth) {
    static const char* const kKeys[] = {"type", "content", "text", "attrs", "marks", "doc", "paragraph",
                                        "heading", "hardBreak", "clocks", "body", "deleted", "_base"};
    switch (rng_() % (depth > 0 ? 8 : 5)) {
      case 0: return nullptr;
      case 1: return rng_() % 2 == 0;
      case 2: return static_cast<int>(rng_() % 5) - 2;
      case 3: return kKeys[rng_() % std::size(kKeys)];
      case 4: return "1700000000000-0000-" + std::to_string(rng_() % 3);
      case 5: {
        json array = json::array();
        for (std::size_t n = rng_() % 4; n > 0; --n) array.push_back(value(depth - 1));
        return array;
      }
      default: {
        json object = json::object();
        for (std::size_t n = rng_() % 5; n > 0; --n) object[kKeys[rng_() % std::size(kKeys)]] = value(depth - 1);
        if (rng_() % 2 == 0) object["type"] = kKeys[5 + rng_() % 4];
        return object;
      }
    }
  }

 private:
  std::mt19937 rng_;
};

TEST(MergeProperty, MalformedInputNeverThrows) {
  ManualClock clock;
  Hlc hlc("junknode", clock);
  forEachSeed(kTextTriples, [&](std::uint32_t seed) {
    Garbage garbage(seed);
    const json b = garbage.value(4);
    const json l = garbage.value(4);
    const json s = garbage.value(4);
    ASSERT_NO_THROW({
      const Result<json> doc = mergeDoc(b, l, s);
      if (!doc.ok()) {
        EXPECT_TRUE(isMergeFailure(doc.error().code)) << doc.error().code;
      }
      const Result<json> block = mergeBlock(b, l, s);
      if (!block.ok()) {
        EXPECT_TRUE(isMergeFailure(block.error().code)) << block.error().code;
      }
      for (std::string_view table : TABLES) {
        const RowMerge row = mergeRow(table, l, s, hlc, clock);
        EXPECT_TRUE(row.row.is_object());
        EXPECT_TRUE(row.row["_dirty"] == 0 || row.row["_dirty"] == 1);
      }
    });
  });
}

}  // namespace
}  // namespace vd::store
