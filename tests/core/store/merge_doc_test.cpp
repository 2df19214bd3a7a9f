// Merging note bodies: documents block by block, paragraphs and headings line by line, and
// texts by lines, each failing rather than guessing.
#include "core/store/merge_doc.h"
#include "core/store/row.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vd::store {
namespace {

// Builds a text node; the "marks" key is added only when marks are given, so a plain node has
// exactly the two keys that the merged paragraphs in the expectations hold.
json text(const std::string& value, json marks = nullptr) {
  json node = {{"type", "text"}, {"text", value}};
  if (!marks.is_null()) node["marks"] = std::move(marks);
  return node;
}
// The node that separates lines inside a paragraph or heading; the merge reads each one as a line
// boundary.
const json kHardBreak = {{"type", "hardBreak"}};
// A one-mark list; used to check that marks split a line over several nodes and are dropped once
// lines merge.
const json kBold = json::array({{{"type", "bold"}}});
const json kLink = json::array({{{"type", "link"}, {"attrs", {{"href", "https://example.org"}}}}});

// Attributes appear only when given, and an empty content list is left out, so block("paragraph",
// json::array()) yields {"type":"paragraph"}, the shape of a block whose lines were all emptied.
json block(const std::string& type, json content, json attrs = nullptr) {
  json node = {{"type", type}};
  if (!attrs.is_null()) node["attrs"] = std::move(attrs);
  if (!content.empty()) node["content"] = std::move(content);
  return node;
}
// A paragraph whose lines are separated by hard breaks, as the editor writes them.
json paraLines(const std::vector<std::string>& lines) {
  json content = json::array();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) content.push_back(kHardBreak);
    if (!lines[i].empty()) content.push_back(text(lines[i]));
  }
  return block("paragraph", content);
}
json para(const std::string& line) { return paraLines({line}); }
json heading(int level, const std::string& line) {
  return block("heading", json::array({text(line)}), {{"level", level}});
}
// An image carries no text lines, so blocks of this shape exercise the unsupported-merge failure.
json image(const std::string& src) { return {{"type", "image"}, {"attrs", {{"src", src}}}}; }
json doc(std::vector<json> blocks) { return {{"type", "doc"}, {"content", std::move(blocks)}}; }

// Merge expectations: either the merged value or the code of the failure.
template <typename T>
void expectMerged(const Result<T>& merged, const T& expected, const std::string& failure) {
  // A non-empty failure code means the merge must fail with exactly that code; the value is then
  // not checked.
  if (!failure.empty()) {
    ASSERT_FALSE(merged.ok()) << "merged although it should fail";
    EXPECT_EQ(merged.error().code, failure);
    return;
  }
  // On an unexpected failure, the error's code and message are printed to show why the merge gave
  // up.
  ASSERT_TRUE(merged.ok()) << merged.error().code << ": " << merged.error().message;
  // JSON results are compared with sameValue, any other result type with ==.
  if constexpr (std::is_same_v<T, json>) {
    EXPECT_TRUE(sameValue(*merged, expected)) << merged->dump() << "\n  expected " << expected.dump();
  } else {
    EXPECT_EQ(*merged, expected);
  }
}

// One mergeLines case; an empty failure means the merge must succeed with `expected`.
struct LinesCase {
  const char* name;
  std::string base, local, server, expected;
  std::string failure = {};
};

TEST(MergeLines, MergesTextsLineByLine) {
  std::string manyLines;
  // MERGE_MAX_ITEMS + 1 copies of "line\n", so each side of the last case holds more lines than
  // the limit.
  for (std::size_t i = 0; i <= MERGE_MAX_ITEMS; ++i) manyLines += "line\n";
  // The tie-breaks differ by position: where both sides append after the last line the server's
  // goes first, but where both rewrite a blank line the local one goes first.
  const LinesCase cases[] = {
      {"equal sides", "a", "b", "b", "b"},
      {"only the server changed", "a\nb", "a\nb", "a\nc", "a\nc"},
      {"only local changed", "a\nb", "x\nb", "a\nb", "x\nb"},
      {"different lines changed", "a\nb\nc", "A\nb\nc", "a\nb\nC", "A\nb\nC"},
      {"both append at the end: server's first", "a", "a\nL", "a\nS", "a\nS\nL"},
      {"both write over a blank line: local's first", "a\n", "a\nL", "a\nS", "a\nL\nS"},
      {"both write into an empty text", "", "x", "y", "x\ny"},
      {"the same line changed differently", "a\nb", "A\nb", "X\nb", "", kMergeConflict},
      {"a line deleted that the other side changed", "a\nb\nc", "a\nc", "a\nB\nc", "",
       kMergeConflict},
      {"too many lines", manyLines, manyLines + "x", "y" + manyLines, "", kMergeTooLarge},
  };
  // SCOPED_TRACE puts the case name on any failure raised inside this iteration.
  for (const LinesCase& c : cases) {
    SCOPED_TRACE(c.name);
    expectMerged(mergeLines(c.base, c.local, c.server), c.expected, c.failure);
  }
}

// A merge of three JSON values and what it should give: a value, or the code of the failure.
struct JsonCase {
  // A null base stands for a value with no common ancestor; a null expected goes with a failure
  // code.
  const char* name;
  json base, local, server, expected;
  std::string failure = {};
};

TEST(MergeBlock, MergesParagraphsAndHeadingsByLines) {
  // Three lines in one paragraph with the middle one bold, so an edit of the outer lines must
  // merge around a marked line.
  const json multiLine = block("paragraph", json::array({text("one"), kHardBreak, text("two", kBold),
                                                         kHardBreak, text("three")}));
  // Merged blocks come back as plain text nodes; attributes are taken from local when it has them,
  // else from the server; with no base mergeBlock puts local's text first, the reverse of
  // mergeDoc.
  const JsonCase cases[] = {
      {"first and last line changed: merged by lines, marks dropped", multiLine,
       block("paragraph", json::array({text("ONE"), kHardBreak, text("two", kBold), kHardBreak,
                                       text("three")})),
       block("paragraph", json::array({text("one"), kHardBreak, text("two", kBold), kHardBreak,
                                       text("THREE")})),
       paraLines({"ONE", "two", "THREE"})},
      {"text split over marked nodes reads as one line", para("ab"),
       block("paragraph", json::array({text("a", kBold), text("b"), kHardBreak, text("L")})),
       paraLines({"ab", "", "S"}), paraLines({"ab", "", "S", "L"})},
      {"the local heading's attributes are kept", heading(1, "a\nb"), heading(2, "A\nb"),
       heading(3, "a\nB"), block("heading", json::array({text("A"), kHardBreak, text("B")}), {{"level", 2}})},
      {"attributes come from the server when local has none",
       block("paragraph", json::array({text("a"), kHardBreak, text("b")}), {{"textAlign", "left"}}),
       paraLines({"A", "b"}),
       block("paragraph", json::array({text("a"), kHardBreak, text("B")}), {{"textAlign", "center"}}),
       block("paragraph", json::array({text("A"), kHardBreak, text("B")}), {{"textAlign", "center"}})},
      {"lines emptied on both sides leave a block without content", paraLines({"a", "b"}), para("b"),
       para("a"), block("paragraph", json::array())},
      {"no base: both texts, local's first", nullptr, para("x"), para("y"), paraLines({"x", "y"})},
      {"nested paragraphs are read through", paraLines({"a", "b"}),
       block("paragraph", json::array({para("A"), kHardBreak, text("b")})), paraLines({"a", "B"}),
       paraLines({"A", "B"})},
      {"a side turned the paragraph into a heading", paraLines({"a", "b"}), heading(1, "A\nb"),
       paraLines({"a", "B"}), nullptr, kMergeConflict},
      {"the same line changed on both sides", paraLines({"a", "b"}), paraLines({"A", "b"}), paraLines({"X", "b"}),
       nullptr, kMergeConflict},
      {"an image does not merge by lines", image("att:1"), image("att:2"), image("att:3"), nullptr,
       kMergeUnsupported},
      {"a paragraph holding an image does not merge by lines", para("a"),
       block("paragraph", json::array({text("b"), image("att:1")})), para("c"), nullptr,
       kMergeUnsupported},
      {"text that is not a string", para("a"),
       block("paragraph", json::array({{{"type", "text"}, {"text", 5}}})), para("c"), nullptr,
       kMergeUnsupported},
  };
  // Same pattern as the line cases, here through mergeBlock on single blocks.
  for (const JsonCase& c : cases) {
    SCOPED_TRACE(c.name);
    expectMerged(mergeBlock(c.base, c.local, c.server), c.expected, c.failure);
  }
}

TEST(MergeDoc, MergesBodiesBlockByBlock) {
  const json p1 = para("first");
  const json p2 = para("second");
  const json p3 = para("third");
  // Its two lines, "see here" and "and bold", each span a plain node and a marked one.
  const json linked = block("paragraph", json::array({text("see "), text("here", kLink), kHardBreak,
                                                      text("and "), text("bold", kBold)}));
  std::vector<json> many;
  // MERGE_MAX_ITEMS + 1 blocks, one more than the limit.
  for (std::size_t i = 0; i <= MERGE_MAX_ITEMS; ++i) many.push_back(para("block " + std::to_string(i)));
  // The two sides edit opposite ends, so only the block count can make this triple fail.
  std::vector<json> manyLocal = many;
  std::vector<json> manyServer = many;
  manyLocal.front() = para("local");
  manyServer.back() = para("server");

  // With no base mergeDoc puts the server's blocks first; equal local and server are returned as
  // they are before any shape check; a doc with no "content" reads as an empty block list.
  const JsonCase cases[] = {
      {"different paragraphs edited: both edits kept", doc({p1, p2, p3}), doc({para("FIRST"), p2, p3}),
       doc({p1, p2, para("THIRD")}), doc({para("FIRST"), p2, para("THIRD")})},
      {"one paragraph, first and last line: merged by lines", doc({p1, paraLines({"a", "b", "c"})}),
       doc({p1, block("paragraph", json::array({text("A", kBold), kHardBreak, text("b"), kHardBreak,
                                                text("c")}))}),
       doc({p1, paraLines({"a", "b", "C"})}), doc({p1, paraLines({"A", "b", "C"})})},
      {"local insertion where the server replaced: server's, local's, then the rest once",
       doc({p1, p2, p3}), doc({para("new"), p1, p2, p3}), doc({para("r1"), para("r2"), p2, p3}),
       doc({para("r1"), para("r2"), para("new"), p2, p3})},
      {"both insert at one place: the server's first", doc({p1, p2}), doc({p1, para("L"), p2}),
       doc({p1, para("S"), p2}), doc({p1, para("S"), para("L"), p2})},
      {"a linked, bold paragraph whose lines merge becomes plain text", doc({linked}),
       doc({block("paragraph", json::array({text("SEE "), text("here", kLink), kHardBreak, text("and "),
                                            text("bold", kBold)}))}),
       doc({block("paragraph", json::array({text("see "), text("here", kLink), kHardBreak, text("and "),
                                            text("BOLD", kBold)}))}),
       doc({paraLines({"SEE here", "and BOLD"})})},
      {"a linked paragraph whose same line changed both ways fails", doc({linked}),
       doc({block("paragraph", json::array({text("see "), text("there", kLink), kHardBreak,
                                            text("and "), text("bold", kBold)}))}),
       doc({block("paragraph", json::array({text("look "), text("here", kLink), kHardBreak,
                                            text("and "), text("bold", kBold)}))}),
       nullptr, kMergeConflict},
      {"two blocks against one on the other side fails", doc({p1, p2}), doc({para("x"), para("y"), p2}),
       doc({para("z"), p2}), nullptr, kMergeConflict},
      {"an image changed on both sides fails", doc({image("att:a")}), doc({image("att:b")}),
       doc({image("att:c")}), nullptr, kMergeUnsupported},
      {"more blocks than a merge reads", doc(many), doc(manyLocal), doc(manyServer), nullptr,
       kMergeTooLarge},
      {"no base: the server's blocks, then local's", nullptr, doc({p1}), doc({p2}), doc({p2, p1})},
      {"an empty document without content", doc({}), json{{"type", "doc"}}, doc({p1}), doc({p1})},
      {"equal sides win without being read", doc({p1}), json("not a doc"), json("not a doc"),
       json("not a doc")},
      {"a side that is not a document", doc({p1}), json{{"type", "note"}}, doc({p2}), nullptr,
       kMergeUnsupported},
      {"a base that is not a document", json{{"enc", 1}}, doc({p1}), doc({p2}), nullptr,
       kMergeUnsupported},
      {"a block list that is not a list", doc({p1}), json{{"type", "doc"}, {"content", "p"}}, doc({p2}),
       nullptr, kMergeUnsupported},
  };
  // Same pattern again, through mergeDoc on whole documents.
  for (const JsonCase& c : cases) {
    SCOPED_TRACE(c.name);
    expectMerged(mergeDoc(c.base, c.local, c.server), c.expected, c.failure);
  }
}

// Exactly MERGE_MAX_ITEMS blocks, one fewer than the too-large case, so a document at the limit
// still merges block by block.
TEST(MergeDoc, MergesTwoThousandBlockCopiesEditedApart) {
  std::vector<json> blocks;
  for (std::size_t i = 0; i < MERGE_MAX_ITEMS; ++i) blocks.push_back(para("block " + std::to_string(i)));
  std::vector<json> local = blocks;
  std::vector<json> server = blocks;
  // Edits far apart, near the front locally and near the end on the server.
  local[5] = para("local");
  server[1995] = para("server");
  // The expectation is the base with both single-block edits applied.
  std::vector<json> expected = blocks;
  expected[5] = local[5];
  expected[1995] = server[1995];
  // An empty failure code demands success.
  expectMerged(mergeDoc(doc(blocks), doc(local), doc(server)), doc(expected), "");
}

}  // namespace
}  // namespace vd::store
