#pragma once
// Orders names the way people expect in lists (notebooks, tags): by the collation of the
// user's language, so "apple" < "Banana" < "cherry", accents sort beside their base letter, and
// a Spanish "ñ" comes after "n" as a letter of its own. Without a language, the root collation.
#include <string_view>

namespace vd::notes {

// Negative, zero or positive as a sorts before, with or after b.
int compareNames(std::string_view a, std::string_view b);

// The language names are ordered for from now on (a BCP 47 tag such as "es" or "fr"; empty or
// unknown: the root collation). Safe from any thread.
void setCollationLanguage(std::string_view language);

}  // namespace vd::notes
