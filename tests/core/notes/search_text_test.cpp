// Where search cuts text into terms and how it lower-cases them.
#include "core/notes/search_text.h"

#include <gtest/gtest.h>

namespace vd::notes {
namespace {

std::vector<std::string> termsOf(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& t : searchTerms(text)) out.push_back(utf8FromUtf16(t));
  return out;
}

TEST(SearchTextTest, CutsAtSeparatorsAndPunctuationOnly) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"Hello, World!", {"hello", "world"}},
      {"line1\r\nline2\nline3\rline4", {"line1", "line2", "line3", "line4"}},
      {"snake_case dash-ed (paren) «quote» “curly” a/b 1.5 x@y.org", {"snake", "case", "dash", "ed", "paren",
                                                                       "quote", "curly", "a", "b", "1", "5", "x",
                                                                       "y", "org"}},
      {"a\u00a0b\u3000c\u2028d\u2029e\u2003f", {"a", "b", "c", "d", "e", "f"}},  // spaces of every kind
      {"tab\tglued a+b=c $5 ~x^ `q` |p|", {"tab\tglued", "a+b=c", "$5", "~x^", "`q`", "|p|"}},  // symbols stay
      {"zero\u200bwidth soft\u00adhyphen", {"zero\u200bwidth", "soft\u00adhyphen"}},  // format characters stay
      {"done✅ 😀🚀 👍🏽", {"done✅", "😀🚀", "👍🏽"}},
      {"café cafe\u0301", {"café", "cafe\u0301"}},  // no normalisation: a combining mark is part of the word
      {"— … !!! ,,,", {}},
      {"", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(termsOf(text), expected) << text;
}

TEST(SearchTextTest, LowerCasesWithTheFullLocaleFreeMapping) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ΟΔΟΣ", "οδος"},             // final sigma at the end of the term
      {"ΣΟΦΊΑ", "σοφία"},           // but not elsewhere
      {"İstanbul", "i\u0307stanbul"}, // dotted capital I becomes two code units
      {"IŞIK", "işik"},             // no Turkish rules: I is i
      {"STRASSE Straße", "strasse"}, // ß stays; only the first term here
      {"ǅemal", "ǆemal"},
      {"ÀÉÎÕÜ", "àéîõü"},
      {"ПРИВЕТ", "привет"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(termsOf(text).front(), expected) << text;
  EXPECT_EQ(lowerCaseUtf8("Side Projects ΟΔΟΣ"), "side projects οδος");
}

TEST(SearchTextTest, SplitKeepsTheEmptyPiecesAtTheEnds) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {""}},
      {"...", {"", ""}},
      {".a.", {"", "a", ""}},
      {"a  b", {"a", "b"}},
      {"a", {"a"}},
  };
  for (const auto& [text, expected] : cases) {
    std::vector<std::string> pieces;
    splitAtSeparators(utf16FromUtf8(text), [&](std::u16string_view p) { pieces.push_back(utf8FromUtf16(p)); });
    EXPECT_EQ(pieces, expected) << text;
  }
}

TEST(SearchTextTest, InvalidUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(termsOf("ok\xff\xfe bad\xe2\x82"), (std::vector<std::string>{"ok\uFFFD\uFFFD", "bad\uFFFD\uFFFD"}));
  EXPECT_EQ(utf8FromUtf16(std::u16string(1, char16_t(0xD800))), "\uFFFD");  // lone surrogate
  EXPECT_EQ(utf8FromUtf16(utf16FromUtf8("𝄞 ok")), "𝄞 ok");
}

}  // namespace
}  // namespace vd::notes
