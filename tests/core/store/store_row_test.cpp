/*
 * Tests the row helpers: how newRow builds a fresh row, how toPushRow cuts a row down to its push
 * columns, the per-table column lists, canonicalJson and sameValue. newNote fixes the clock,
 * workspace and HLC value, so every generated field can be checked against known text. The
 * canonicalJson cases pin output that must match JavaScript's number and string formatting and its
 * key order. sameValue is then checked against canonicalJson on random trees.
 */
#include "core/store/row.h"

#include "core/util/uuid.h"

#include <gtest/gtest.h>

#include <random>

namespace vd::store {
namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;  // 2023-11-14T22:13:20.000Z

json newNote(const json& fields = json::object()) {
  ManualClock clock(kNow);
  return newRow("notes", fields, NewRowOptions{"", "ws-1", "1700000000000-0000-abcdefgh"}, clock);
}

TEST(Row, NewNoteRowHasEveryFieldAClockAndTheLocalMarkers) {
  const json row = newNote({{"title", "Hello"}});
  // Any id the caller passes is replaced by a newly generated UUID.
  EXPECT_TRUE(isUuid(row["id"].get<std::string>()));
  EXPECT_EQ(row["workspace_id"], "ws-1");
  EXPECT_EQ(row["title"], "Hello");
  EXPECT_EQ(row["body_text"], "");
  EXPECT_EQ(row["tag_ids"], json::array());
  EXPECT_EQ(row["version"], 0);
  EXPECT_EQ(row["_dirty"], 1);
  EXPECT_TRUE(row["_base"].is_null());
  EXPECT_EQ(row["updated_at"], "2023-11-14T22:13:20.000Z");
  ASSERT_EQ(row["clocks"].size(), 9u);
  // Each synced field gets the same HLC value from the options. body_text is not synced, so it
  // gets no clock.
  for (const auto& field : SYNCED_FIELDS("notes")) EXPECT_EQ(row["clocks"][field], "1700000000000-0000-abcdefgh") << field;
  EXPECT_FALSE(row["clocks"].contains("body_text"));
}

TEST(Row, NewRowKeepsOnlyPlausibleCreationTimes) {
  struct Case {
    json given;
    const char* expected;
  };
  // A valid ISO time or a positive millisecond number is kept and rewritten with milliseconds, and
  // a bare date becomes midnight. A time in the future, a non-positive one, unparsable text or
  // null falls back to the clock's current time.
  const Case cases[] = {
      {"2020-05-01T08:00:00Z", "2020-05-01T08:00:00.000Z"},
      {"2020-05-01", "2020-05-01T00:00:00.000Z"},
      {1588320000000, "2020-05-01T08:00:00.000Z"},
      {"2031-01-01T00:00:00.000Z", "2023-11-14T22:13:20.000Z"},  // future
      {"1969-12-31T23:59:59.000Z", "2023-11-14T22:13:20.000Z"},  // not positive
      {0, "2023-11-14T22:13:20.000Z"},
      {"yesterday", "2023-11-14T22:13:20.000Z"},
      {nullptr, "2023-11-14T22:13:20.000Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(newNote({{"created_at", c.given}})["created_at"], c.expected) << c.given;
}

TEST(Row, NewRowOverridesBookkeepingTheCallerPassed) {
  // Bookkeeping fields from the caller are overwritten: version, the dirty flag, id and clocks.
  const json row = newNote({{"version", 7}, {"_dirty", 0}, {"id", "spoof"}, {"clocks", {{"title", "x"}}}});
  EXPECT_EQ(row["version"], 0);
  EXPECT_EQ(row["_dirty"], 1);
  EXPECT_NE(row["id"], "spoof");
  EXPECT_EQ(row["clocks"]["title"], "1700000000000-0000-abcdefgh");
}

TEST(Row, PushRowCarriesExactlyThePushColumns) {
  json row = newNote({{"title", "T"}, {"body", {{"type", "doc"}}}});
  row["_base"] = {{"version", 3}};
  row["_rejected"] = "forbidden";
  row["_rejectedMsg"] = "no";
  row["_quota"] = nullptr;
  row["seq"] = 12;
  row.erase("pinned");  // missing columns fall back to the default
  const json push = toPushRow("notes", row);
  for (const char* local : {"updated_at", "version", "seq", "_dirty", "_base", "_rejected", "_rejectedMsg", "_quota"}) {
    EXPECT_FALSE(push.contains(local)) << local;
  }
  // The row has exactly the push columns: local-only fields are dropped and absent columns are
  // added.
  EXPECT_EQ(push.size(), PUSH_COLUMNS("notes").size());
  EXPECT_EQ(push["body_text"], "");
  EXPECT_EQ(push["pinned"], false);
  EXPECT_EQ(push["title"], "T");
  EXPECT_EQ(push["clocks"], row["clocks"]);

  // A column with no default at all goes out as null.
  EXPECT_TRUE(toPushRow("tags", json{{"name", "x"}})["created_at"].is_null());
}

TEST(Row, ShapesOfEveryTable) {
  EXPECT_EQ(PUSH_COLUMNS("notes"),
            (std::vector<std::string>{"id", "workspace_id", "notebook_id", "title", "body", "body_text", "tag_ids", "pinned",
                                      "archived", "trashed_at", "source_url", "deleted", "clocks", "created_at"}));
  EXPECT_EQ(SYNCED_FIELDS("notebooks"),
            (std::vector<std::string>{"name", "color", "parent_id", "sort", "trashed_at", "deleted"}));
  EXPECT_EQ(SYNCED_FIELDS("tags"), (std::vector<std::string>{"name", "color", "deleted"}));
  EXPECT_EQ(SYNCED_FIELDS("attachments"),
            (std::vector<std::string>{"note_id", "r2_key", "mime", "size", "width", "height", "deleted"}));
  EXPECT_EQ(SYNCED_FIELDS("events"), (std::vector<std::string>{"data", "deleted"}));
  // Nullable attachment fields default to null, not to an empty value.
  EXPECT_EQ(ROW_DEFAULTS("attachments"),
            (json{{"note_id", nullptr}, {"r2_key", ""}, {"mime", ""}, {"size", 0}, {"width", nullptr}, {"height", nullptr},
                  {"deleted", false}}));
  // An unknown table gives an empty list instead of an error.
  EXPECT_TRUE(SYNCED_FIELDS("nope").empty());
}

TEST(CanonicalJson, MatchesJavaScript) {
  // Expected texts are what JSON.stringify writes for the same values (keys pre-sorted).
  struct Case {
    json value;
    const char* text;
  };
  // The cases cover discarded values printed as null, 64-bit integers rounded to the nearest
  // double as JavaScript does, and bad UTF-8 bytes replaced with U+FFFD. Control characters are
  // escaped, while DEL and valid non-ASCII pass through as raw bytes.
  const Case cases[] = {
      {json(), "null"},
      {json(json::value_t::discarded), "null"},
      {json::array({1, "a", nullptr, true}), R"([1,"a",null,true])"},
      {1e21, "1e+21"},
      {1e-7, "1e-7"},
      {1.2345678901234568e20, "123456789012345680000"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-0.0, "0"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-1.5e-10, "-1.5e-10"},
      {1e20, "100000000000000000000"},
      {100.0, "100"},
      {0.000001, "0.000001"},
      {1.0 / 3, "0.3333333333333333"},
      {std::int64_t{9007199254740993}, "9007199254740992"},  // beyond 2^53 JavaScript rounds
      {std::uint64_t{18446744073709551615u}, "18446744073709552000"},
      {std::int64_t{-42}, "-42"},
      {"\x01\n\"\\\x7f\xc3\xa9", "\"\\u0001\\n\\\"\\\\\x7f\xc3\xa9\""},
      {"bad \xff byte", "\"bad \xef\xbf\xbd byte\""},
  };
  for (const auto& c : cases) EXPECT_EQ(canonicalJson(c.value), c.text) << c.text;
}

TEST(CanonicalJson, OrdersKeysByUtf16CodeUnits) {
  // U+1F600 is a surrogate pair (D83D DE00), so it sorts before U+E000 in JavaScript although
  // its UTF-8 bytes sort after.
  const json value = {{"\xee\x80\x80", 1}, {"\xf0\x9f\x98\x80", 2}, {"a", 3}, {"B", 4}, {"\xc3\xa9", {{"z", 1}, {"y", 2}}}};
  // "B" comes before "a" because upper-case letters have lower code units. The keys of the nested
  // object are sorted too.
  EXPECT_EQ(canonicalJson(value),
            "{\"B\":4,\"a\":3,\"\xc3\xa9\":{\"y\":2,\"z\":1},\"\xf0\x9f\x98\x80\":2,\"\xee\x80\x80\":1}");
}

TEST(CanonicalJson, SurvivesDeepNesting) {
  json deep = 1;
  for (int i = 0; i < 100000; ++i) deep = json::array({std::move(deep)});
  const std::string text = canonicalJson(deep);
  // The text is 100000 opening brackets, the 1 and 100000 closing brackets. Position 99998 holds
  // the last two openers, then the 1, then the first two closers.
  EXPECT_EQ(text.size(), 200001u);
  EXPECT_EQ(text.substr(99998, 5), "[[1]]");
}

TEST(SameValue, IgnoresKeyOrderAbsenceAndNumberForm) {
  const json ab = json::parse(R"({"a":1,"b":[1,{"x":null}]})");
  const json ba = json::parse(R"({"b":[1,{"x":null}],"a":1})");
  EXPECT_TRUE(sameValue(ab, ba));
  // A missing value and null count as equal, but an empty object, false or the string "1" do not
  // equal null or 1.
  EXPECT_TRUE(sameValue(json(), json(nullptr)));  // absent and null
  EXPECT_TRUE(sameValue(json(json::value_t::discarded), nullptr));
  EXPECT_TRUE(sameValue(1, 1.0));
  EXPECT_FALSE(sameValue(ab, json::parse(R"({"a":1,"b":[{"x":null},1]})")));  // array order counts
  EXPECT_FALSE(sameValue(json::object(), nullptr));
  EXPECT_FALSE(sameValue("1", 1));
  EXPECT_FALSE(sameValue(false, nullptr));
}

TEST(CanonicalJson, RandomTreesReadBackToTheSameValue) {
  std::mt19937 rng(7);
  const auto randomValue = [&](auto& self, int depth) -> json {
    // Below depth 3 only scalars are picked, which bounds how deep the trees get. Numbers are
    // multiples of 1/8, so they survive the text round trip exactly.
    switch (depth > 3 ? rng() % 4 : rng() % 6) {
      case 0: return nullptr;
      case 1: return static_cast<double>(rng() % 1000) / 8;
      case 2: return std::string(1 + rng() % 3, static_cast<char>('a' + rng() % 26));
      case 3: return rng() % 2 == 0;
      case 4: {
        json a = json::array();
        for (unsigned i = rng() % 4; i > 0; --i) a.push_back(self(self, depth + 1));
        return a;
      }
      default: {
        json o = json::object();
        // Repeated single-letter keys overwrite each other, so an object may end up with fewer
        // keys than drawn.
        for (unsigned i = rng() % 5; i > 0; --i) o[std::string(1, static_cast<char>('a' + rng() % 26))] = self(self, depth + 1);
        return o;
      }
    }
  };
  for (int i = 0; i < 200; ++i) {
    const json value = randomValue(randomValue, 0);
    const json reparsed = json::parse(canonicalJson(value));
    EXPECT_TRUE(sameValue(value, reparsed));
    // Printing the reparsed value must give identical text, so the output is stable across a round
    // trip.
    EXPECT_EQ(canonicalJson(reparsed), canonicalJson(value));
  }
}

}  // namespace
}  // namespace vd::store
