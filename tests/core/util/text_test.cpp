/*
 * Tests the UTF-16 view of UTF-8 text: length in UTF-16 code units, cutting to a unit budget
 * without splitting a character, replacing invalid bytes, and ordering by code units rather than
 * code points.
 */
#include "core/util/text.h"

#include <gtest/gtest.h>

namespace vd::text {
namespace {

TEST(Text, Utf16LengthCountsSurrogatePairsAsTwo) {
  // A character beyond the basic plane counts as two units, and an invalid byte as one.
  struct Case { const char* text; std::size_t units; };
  const Case cases[] = {
      {"", 0}, {"abc", 3}, {"é", 1}, {"€", 1}, {"😀", 2}, {"a😀b", 4}, {"\xFF", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16Length(c.text), c.units) << c.text;
}

TEST(Text, CutNeverSplitsACharacter) {
  struct Case { const char* text; std::size_t max; const char* want; };
  // A character that does not fit is dropped whole: "ab😀" with 3 units gives "ab". The last
  // literal is split so \xFF cannot take b as a further hex digit; the invalid byte comes out as a
  // one-unit replacement, and b no longer fits.
  const Case cases[] = {
      {"hello", 3, "hel"}, {"hello", 10, "hello"}, {"ab😀", 3, "ab"}, {"ab😀", 4, "ab😀"},
      {"😀😀", 1, ""}, {"éé", 1, "é"}, {"", 0, ""}, {"a\xFF" "b", 2, "a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(cutUtf16(c.text, c.max), c.want) << c.text << " " << c.max;
}

TEST(Text, SanitizeReplacesInvalidSequences) {
  // Each invalid byte becomes its own three-byte replacement, so three bad bytes give three
  // replacements and the two-byte overlong form gives two.
  EXPECT_EQ(sanitizeUtf8("ok"), "ok");
  EXPECT_EQ(sanitizeUtf8("\xC3"), "\xEF\xBF\xBD");           // truncated
  EXPECT_EQ(sanitizeUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // lone surrogate
  EXPECT_EQ(sanitizeUtf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
  EXPECT_TRUE(isValidUtf8("\xEF\xBF\xBD"));
}

TEST(Text, CompareOrdersByUtf16CodeUnits) {
  // By code point U+FF61 sorts before U+1F600; in UTF-16 the pair starts 0xD83D, so it sorts after.
  EXPECT_GT(compareUtf16("\xEF\xBD\xA1", "😀"), 0);
  EXPECT_LT(compareUtf16("a", "b"), 0);
  EXPECT_LT(compareUtf16("a", "ab"), 0);
  EXPECT_EQ(compareUtf16("😀", "😀"), 0);
}

}  // namespace
}  // namespace vd::text
