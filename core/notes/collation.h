#pragma once
// Orders names the way people expect in lists (notebooks, tags): by the root locale's
// collation, so "apple" < "Banana" < "cherry" and accents sort beside their base letter.
#include <string_view>

namespace vd::notes {

// Negative, zero or positive as a sorts before, with or after b.
int compareNames(std::string_view a, std::string_view b);

}  // namespace vd::notes
