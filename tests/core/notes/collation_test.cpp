// Names sort the way the user's language sorts them, and the root order without a language.
#include "core/notes/collation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vd::notes {
namespace {

std::vector<std::string> sorted(std::vector<std::string> names, const std::string& language) {
  setCollationLanguage(language);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return compareNames(a, b) < 0; });
  setCollationLanguage("");
  return names;
}

TEST(Collation, FollowsTheLanguage) {
  const struct {
    const char* language;
    std::vector<std::string> names;
    std::vector<std::string> expected;
  } cases[] = {
      // Case and accents do not split a letter from its kind, unlike code points.
      {"", {"cherry", "Banana", "Éclair", "apple", "eclair"}, {"apple", "Banana", "cherry", "eclair", "Éclair"}},
      {"en", {"Zebra", "zebra", "apple"}, {"apple", "zebra", "Zebra"}},
      // Spanish: ñ is a letter after n; the root order treats it as an accented n.
      {"es", {"ñu", "nz", "oa"}, {"nz", "ñu", "oa"}},
      {"", {"ñu", "nz", "oa"}, {"ñu", "nz", "oa"}},
      // Swedish: ä comes after z.
      {"sv", {"äpple", "zebra"}, {"zebra", "äpple"}},
      // An unknown tag falls back to the root order rather than failing.
      {"not a language!", {"b", "A"}, {"A", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(sorted(c.names, c.language), c.expected) << c.language;
}

TEST(Collation, EqualUnderTheCollatorStillOrdersTotally) {
  // Two spellings the collator may call equal keep a fixed order by code units.
  EXPECT_NE(compareNames("a\u0301", "\u00e1"), 0);
  EXPECT_EQ(compareNames("same", "same"), 0);
}

}  // namespace
}  // namespace vd::notes
