// Body text and snippets: what search indexes and what the note cards show.
#include "core/document/document.h"
#include "core/util/text.h"

#include <gtest/gtest.h>

namespace vd::notes {
namespace {

// Checks how note documents become plain body text (docToText) and short card snippets
// (snippetOf), the text that search indexes and note cards show. The helpers wrap block JSON in a
// doc root and build long strings. Table-driven cases pin down separators between blocks, skipping
// of malformed nodes, trimming, and cuts at a UTF-16 limit that never split a surrogate pair. A
// further test checks that invalid UTF-8 comes out valid. Every snippet is also checked against
// its length limit, counted in UTF-16 units.
json doc(std::string_view blocks) { return json::parse(R"({"type":"doc","content":[)" + std::string(blocks) + "]}"); }

// Concatenates n copies of s; n of 0 gives an empty string.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// One body-text expectation; name is streamed into the failure message so a failing row can be
// told apart.
struct TextCase {
  const char* name;
  json document;
  std::string expected;
};

TEST(DocumentText, BodyTextOfDocuments) {
  // Separators differ by container: top-level paragraphs and bullet items are split by a blank
  // line, task items and their inner blocks by one newline. An image's alt is glued to the next
  // text with no separator, and a sketch image gives nothing at all. Malformed nodes are skipped,
  // but a node without a type still gives its children's text. A root that is not a doc, or not an
  // object, gives an empty string.
  const TextCase cases[] = {
      {"empty paragraphs squeeze to one blank line",
       doc(R"({"type":"paragraph","content":[{"type":"text","text":"a"}]},{"type":"paragraph"},
              {"type":"paragraph"},{"type":"paragraph","content":[{"type":"text","text":"b"}]})"),
       "a\n\nb"},
      {"bullet list items on separate lines",
       doc(R"({"type":"bulletList","content":[
              {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"one"}]}]},
              {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"two"}]}]}]})"),
       "one\n\ntwo"},
      {"marks do not change text, hard break is a line break",
       doc(R"({"type":"paragraph","content":[{"type":"text","text":"bold","marks":[{"type":"bold"}]},
              {"type":"hardBreak"},{"type":"text","text":" link","marks":[{"type":"link","attrs":{"href":"https://a.b"}}]}]})"),
       "bold\n link"},
      {"plain image adds its alt, sketch adds nothing",
       doc(R"({"type":"image","attrs":{"src":"att:1","alt":"cat"}},
              {"type":"image","attrs":{"src":"att:2","alt":"drawing","sketch":{"strokes":[]}}},
              {"type":"paragraph","content":[{"type":"text","text":"end"}]})"),
       "catend"},
      {"nested task lists and list items with several blocks",
       doc(R"({"type":"taskList","content":[{"type":"taskItem","attrs":{"checked":true},"content":[
                {"type":"paragraph","content":[{"type":"text","text":"parent"}]},
                {"type":"codeBlock","content":[{"type":"text","text":"x = 1"}]},
                {"type":"taskList","content":[{"type":"taskItem","content":[
                  {"type":"paragraph","content":[{"type":"text","text":"child"}]}]}]}]}]})"),
       "parent\nx = 1\nchild"},
      {"unknown nodes give their children's text",
       doc(R"({"type":"callout","attrs":{"tone":"warn"},"content":[{"type":"text","text":"careful"}]},
              {"type":"horizontalRule"},{"type":"heading","attrs":{"level":2},"content":[{"type":"text","text":"Next"}]})"),
       "careful\nNext"},
      {"white space is trimmed at both ends",
       doc(R"({"type":"paragraph","content":[{"type":"text","text":" \u00a0 spaced \u3000"}]})"), "spaced"},
      {"wrong types and missing fields are skipped",
       doc(R"(7,null,"text",{"type":"paragraph","content":{"type":"text","text":"lost"}},
              {"type":"text","text":12},{"content":[{"type":"text","text":"typeless"}]},
              {"type":"image","attrs":"wrong"},{"type":"paragraph","content":[{"type":"text","text":"kept"}]})"),
       "typelesskept"},
      {"not a document", json::parse(R"({"type":"paragraph","content":[{"type":"text","text":"x"}]})"), ""},
      {"null body", json(nullptr), ""},
      {"array body", json::array({1, 2}), ""},
  };
  // Uses the default limit, which none of these documents comes near.
  for (const auto& c : cases) EXPECT_EQ(docToText(c.document), c.expected) << c.name;
}

TEST(DocumentText, BodyTextIsCutInUtf16UnitsWithoutSplittingCharacters) {
  const std::string para = repeat("x", 250000);
  const json big = doc(R"({"type":"paragraph","content":[{"type":"text","text":")" + para + R"("}]})");
  EXPECT_EQ(docToText(big), repeat("x", 200000));

  // "😀" takes two units: at a limit of 5 after "abcd", it would straddle the limit.
  const json emoji = doc(R"({"type":"paragraph","content":[{"type":"text","text":"abcd😀ef"}]})");
  // "abcd" uses 4 units, and the emoji would make 6 > 5, so it is dropped whole. "ef" is not added
  // after it either, even though it would fit.
  EXPECT_EQ(docToText(emoji, 5), "abcd");
  EXPECT_EQ(docToText(emoji, 6), "abcd😀");
  // A limit of zero yields nothing, not even a partial character.
  EXPECT_EQ(docToText(emoji, 0), "");

  // Text past the limit is not even collected: later paragraphs never appear.
  const json many = doc(R"({"type":"paragraph","content":[{"type":"text","text":"first"}]},
                           {"type":"paragraph","content":[{"type":"text","text":"second"}]},
                           {"type":"paragraph","content":[{"type":"text","text":"third"}]})");
  // Collection stops inside the first paragraph: 3 units give "fir".
  EXPECT_EQ(docToText(many, 3), "fir");
  // The separator between paragraphs counts as one unit: "first" (5) + "\n" (1) + "s" (1) = 7.
  EXPECT_EQ(docToText(many, 7), "first\ns");
}

TEST(DocumentText, InvalidUtf8InTextComesOutValid) {
  json bad = doc(R"({"type":"paragraph","content":[{"type":"text","text":"ok"}]})");
  // The invalid bytes are set after the document is parsed, so they reach docToText exactly as
  // written, with an explicit length of 7.
  bad["content"][0]["content"][0]["text"] = std::string("a\xC3(b\xF0\x9F\x98", 7);
  const std::string text = docToText(bad);
  EXPECT_TRUE(vd::text::isValidUtf8(text));
  // Each bad sequence becomes U+FFFD. The lead byte C3 followed by '(' gives one replacement and
  // keeps '('. The truncated four-byte sequence at the end gives one replacement per byte, so
  // three in all.
  EXPECT_EQ(text, "a\xEF\xBF\xBD(b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

// snippetOf collapses each run of white space, including em spaces, tabs and newlines, into one
// space and trims both ends. When the text does not fit, it cuts and adds "…", and the ellipsis
// counts toward the limit.
TEST(DocumentText, Snippets) {
  struct Case {
    std::string text;
    std::size_t length;
    std::string expected;
  };
  // "sixsix" at 5 keeps 4 characters plus the ellipsis. "ab😀cd" at 5 fits ab(2) + emoji(2) + …(1).
  // The word case: 35 × "word " = 175 units, plus "word" makes 179, plus "…" makes 180, so the cut
  // does not back off to a word boundary.
  const Case cases[] = {
      {"  a\n\n b\t\tc  ", 140, "a b c"},
      {"short", 5, "short"},
      {"sixsix", 5, "sixs…"},
      {"ab😀cd", 5, "ab😀…"},
      {"ab😀cd", 4, "ab…"},  // the emoji would straddle the cut: left out whole
      {"a\u2003\u2003b", 140, "a b"},
      {repeat("word ", 100), 180, repeat("word ", 35) + "word…"},
      {"anything", 0, ""},
      {std::string("bad\xFF", 4), 140, "bad\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(snippetOf(c.text, c.length), c.expected) << c.text;
    // The limit holds for every case, including those where the ellipsis was added.
    EXPECT_LE(vd::text::utf16Length(snippetOf(c.text, c.length)), c.length) << c.text;
  }
  // 500 characters overflow the card length, and the snippet then fills exactly 180 UTF-16 units.
  EXPECT_EQ(vd::text::utf16Length(snippetOf(repeat("z", 500), kCardSnippetChars)), 180u);
}

}  // namespace
}  // namespace vd::notes
