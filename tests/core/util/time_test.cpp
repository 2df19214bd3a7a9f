/*
 * Checks that epoch milliseconds and ISO 8601 text convert both ways: each sample must survive
 * formatting then parsing, and the parser must accept date-only, offset, minute-only and
 * fractional forms while refusing impossible dates, trailing text and empty input.
 */
#include "core/util/time.h"

#include <gtest/gtest.h>

namespace vd {
namespace {

TEST(Time, IsoRoundTrips) {
  for (std::int64_t ms : {0LL, 1LL, 951782400000LL, 1700000000123LL, 4102444799999LL, -1LL}) {
    const auto iso = isoFromMs(ms);
    // ASSERT ends the test before the next line would dereference an empty optional.
    ASSERT_TRUE(msFromIso(iso).has_value()) << iso;
    EXPECT_EQ(*msFromIso(iso), ms) << iso;
  }
  EXPECT_EQ(isoFromMs(1700000000123), "2023-11-14T22:13:20.123Z");
}

TEST(Time, ParsesVariantsAndRejectsNonsense) {
  struct Case { const char* text; std::optional<std::int64_t> ms; };
  // The +02:00 case must give the same instant as 10:00Z, so the offset is subtracted. A nullopt
  // ms means the text must be refused, so one comparison covers both outcomes.
  const Case cases[] = {
      {"2024-02-29", 1709164800000},
      {"2024-02-29T10:00:00Z", 1709200800000},
      {"2024-02-29T12:00:00+02:00", 1709200800000},
      {"2024-02-29T10:00Z", 1709200800000},
      {"2024-02-29T10:00:00.5Z", 1709200800500},
      {"2023-02-29", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-01-01T25:00:00Z", std::nullopt},
      {"tomorrow", std::nullopt},
      {"2024-01-01T10:00:00Zjunk", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(msFromIso(c.text), c.ms) << c.text;
}

}  // namespace
}  // namespace vd
