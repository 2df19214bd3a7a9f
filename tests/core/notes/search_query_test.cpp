// The search language: how typed queries split into free text and filters, and how each filter
// decides on a note summary.
#include "core/notes/query.h"
#include "core/util/text.h"
#include "core/util/time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>
#include <set>

namespace vd::notes {
namespace {

// One parser case: the typed query, the free text expected after filters are removed, and the
// filters expected in order, each as key, lowered value and whether a leading "-" negated it.
struct ParseCase {
  std::string query;
  std::string text;
  std::vector<QueryFilter> filters;
};

// Beyond text and filters, every case also checks that raw gives back the query unchanged. The
// table shows several rules: keys and values are lowercased, "nb" and "notebook" both become "in",
// "#x" is a tag filter, and an unknown key stays in the text exactly as typed.
TEST(SearchQueryTest, ParsesFiltersAndText) {
  const std::vector<ParseCase> cases = {
      {"tag:Work", "", {{"tag", "work", false}}},
      {"#work", "", {{"tag", "work", false}}},
      {"-tag:done report", "report", {{"tag", "done", true}}},
      {"in:\"Side Projects\"", "", {{"in", "side projects", false}}},
      {"nb:side NOTEBOOK:Side Notebook:x", "", {{"in", "side", false}, {"in", "side", false}, {"in", "x", false}}},
      {"is:untitled updated:3d updated:yesterday created:2025-03-01", "",
       {{"is", "untitled", false}, {"updated", "3d", false}, {"updated", "yesterday", false},
        {"created", "2025-03-01", false}}},
      {"HAS:Code TAG:ΟΔΟΣ", "", {{"has", "code", false}, {"tag", "οδος", false}}},
      {"foo:bar", "foo:bar", {}},                         // unknown key: searched as typed
      {"foo:\"a  b\" c", "foo:\"a  b\" c", {}},            // ... quotes and spacing included
      {"\"exact words\"", "exact words", {}},               // a phrase gives its words
      {"say \"hi there\" now", "say hi there now", {}},
      {"-word", "-word", {}},                               // a leading "-" alone is text
      {"--tag:x", "--tag:x", {}},
      {"tag:", "tag:", {}},                                 // no value: not a filter
      {"tag:\"open", "", {{"tag", "\"open", false}}},       // unclosed quote: the run is the value
      {"tag:work#x", "", {{"tag", "work#x", false}}},
      {"#a#B -#Draft", "", {{"tag", "a", false}, {"tag", "b", false}, {"tag", "draft", true}}},
      {"#", "#", {}},
      {"tag:\"\" x", "x", {{"tag", "", false}}},
      {"  hello   world  ", "hello world", {}},
      {"a\u00a0b\u3000c\td", "a b c d", {}},               // every kind of white space separates
      {"\"\"", "", {}},
      {"", "", {}},
      {"café:x", "café:x", {}},
  };
  // SCOPED_TRACE attaches the query to any failure inside this iteration, so a failing row can be
  // told apart from the others.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const ParsedQuery parsed = parseQuery(c.query);
    EXPECT_EQ(parsed.text, c.text);
    EXPECT_EQ(parsed.filters, c.filters);
    EXPECT_EQ(parsed.raw, c.query);
  }
}

// Builds queries by joining random pieces, including a lone 0xff byte and a cut-off three-byte
// sequence. The parser's output must still be valid UTF-8, so raw cannot always be the input byte
// for byte here.
TEST(SearchQueryTest, SurvivesHostileInput) {
  const std::vector<std::string> pieces = {"-", "#", ":", "\"", " ", "\t", "\u00a0", "tag", "in", "is", "x", "É",
                                           "Σ", "😀", "\xff", "\xe2\x82", "nb", "\n", "_", "updated", "3d"};
  // Only canonical keys may come out. Aliases such as "nb" must already have become "in", and
  // unknown keys must have stayed in the text.
  const std::set<std::string> keys = {"tag", "in", "is", "has", "updated", "created"};
  std::mt19937 random(42);
  for (int round = 0; round < 3000; ++round) {
    std::string query;
    // Each query holds 0 to 23 pieces, so the empty query is also covered.
    const int n = static_cast<int>(random() % 24);
    for (int i = 0; i < n; ++i) query += pieces[random() % pieces.size()];
    const ParsedQuery parsed = parseQuery(query);
    SCOPED_TRACE(::testing::PrintToString(query));
    ASSERT_TRUE(text::isValidUtf8(parsed.text));
    ASSERT_TRUE(text::isValidUtf8(parsed.raw));
    // Runs of white space collapse and the ends are trimmed, so the text never starts or ends with
    // a space.
    if (!parsed.text.empty()) {
      ASSERT_NE(parsed.text.front(), ' ');
      ASSERT_NE(parsed.text.back(), ' ');
    }
    for (const auto& f : parsed.filters) {
      ASSERT_TRUE(keys.count(f.key)) << f.key;
      ASSERT_TRUE(text::isValidUtf8(f.value));
    }
  }
  // A huge query is handled in one linear pass.
  std::string huge;
  // Each repeat gives exactly one filter (the "#t" tag). "-y:z" has an unknown key and stays as
  // text, and the phrase gives "q r", which the counts and text checks below rely on.
  for (int i = 0; i < 50000; ++i) huge += "#t x -y:z \"q r\" ";
  huge += "\"never closed";
  const auto start = std::chrono::steady_clock::now();
  const ParsedQuery parsed = parseQuery(huge);
  EXPECT_EQ(parsed.filters.size(), 50000u);
  EXPECT_TRUE(parsed.text.starts_with("x -y:z q r x -y:z q r"));
  // A quote left open at the end of free text keeps its quote mark. This differs from an unclosed
  // quote in a filter value, where the quote becomes part of the value.
  EXPECT_TRUE(parsed.text.ends_with("q r \"never closed"));
  // The five-second bound catches parsing that grows faster than linearly on a query of about 800
  // KB.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// ---- filters ----

class MapContext final : public FilterContext {
 public:
  // Each id is mapped to its display name. std::less<> lets find take a string_view without
  // building a std::string.
  std::map<std::string, std::string, std::less<>> tags;
  std::map<std::string, std::string, std::less<>> notebooks;
  // Ids of the notes that other notes link to.
  std::set<std::string, std::less<>> linked;

  // An id missing from the map gives nullopt, which is how the filters learn that a tag or
  // notebook no longer exists.
  std::optional<std::string_view> tagName(std::string_view id) const override { return find(tags, id); }
  std::optional<std::string_view> notebookName(std::string_view id) const override { return find(notebooks, id); }
  bool hasBacklinks(std::string_view noteId) const override { return linked.count(noteId) != 0; }

 private:
  // The returned view points into the map's stored name, so it stays valid only while that entry
  // stays in the map.
  static std::optional<std::string_view> find(const std::map<std::string, std::string, std::less<>>& m,
                                              std::string_view id) {
    const auto it = m.find(id);
    return it == m.end() ? std::nullopt : std::optional<std::string_view>(it->second);
  }
};

// Every case starts from the note "n1", titled "Report", updated at 12:00 UTC. The clock stands
// six hours later on the same day, 2025-03-09.
class SearchFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context.tags = {{"t1", "Workshop"}, {"t2", "DONE-ish"}};
    context.notebooks = {{"nb1", "Side Projects"}};
    context.linked = {"linked"};
    base.id = "n1";
    base.title = "Report";
    base.updatedAt = "2025-03-09T12:00:00.000Z";
    base.createdAt = "2025-01-01T00:00:00.000Z";
  }

  // Expects the query to give exactly one filter and applies it at the clock's current time. If no
  // filter is parsed, at(0) throws and gtest reports an exception.
  bool matches(const NoteSummary& note, const std::string& query) {
    const ParsedQuery parsed = parseQuery(query);
    EXPECT_EQ(parsed.filters.size(), 1u) << query;
    return matchFilter(note, parsed.filters.at(0), context, clock.nowMs());
  }

  MapContext context;
  NoteSummary base;
  // Dereferencing assumes the ISO literal parses.
  ManualClock clock{*msFromIso("2025-03-09T18:00:00.000Z")};
};

// The cases show the matching rules. A tag matches when the filter value is a prefix of the tag's
// lowercased name, so "work" matches "Workshop" but "shop" does not. A notebook matches when its
// name contains the value. tasks is read as {ticked, total}. An unknown "is" value matches
// nothing, so its negation matches everything.
TEST_F(SearchFilterTest, DecidesEveryKeyAndValue) {
  using Edit = std::function<void(NoteSummary&)>;
  const Edit none = [](NoteSummary&) {};
  const std::vector<std::tuple<std::string, Edit, std::string, bool>> cases = {
      {"no tags", none, "tag:work", false},
      {"tag prefix", [](NoteSummary& n) { n.tagIds = {"t1"}; }, "tag:Work", true},
      {"hash form", [](NoteSummary& n) { n.tagIds = {"t1"}; }, "#work", true},
      {"not a prefix", [](NoteSummary& n) { n.tagIds = {"t1"}; }, "#shop", false},
      {"unknown tag id skipped", [](NoteSummary& n) { n.tagIds = {"gone", "t2"}; }, "tag:done", true},
      {"negated tag", [](NoteSummary& n) { n.tagIds = {"t2"}; }, "-tag:done", false},
      {"negated, other tag", [](NoteSummary& n) { n.tagIds = {"t1"}; }, "-tag:done", true},
      {"notebook contains", [](NoteSummary& n) { n.notebookId = "nb1"; }, "in:\"side projects\"", true},
      {"notebook short key", [](NoteSummary& n) { n.notebookId = "nb1"; }, "nb:proj", true},
      {"no notebook", none, "in:side", false},
      {"unknown notebook", [](NoteSummary& n) { n.notebookId = "nb9"; }, "in:side", false},
      {"pinned", [](NoteSummary& n) { n.pinned = true; }, "is:pinned", true},
      {"not pinned", none, "is:pinned", false},
      {"archived", [](NoteSummary& n) { n.archived = true; }, "is:archived", true},
      {"trash", [](NoteSummary& n) { n.trashedAt = "2025-03-01T00:00:00.000Z"; }, "is:trash", true},
      {"trashed", [](NoteSummary& n) { n.trashedAt = "2025-03-01T00:00:00.000Z"; }, "is:trashed", true},
      {"tasks", [](NoteSummary& n) { n.tasks = {0, 2}; }, "is:tasks", true},
      {"open", [](NoteSummary& n) { n.tasks = {1, 2}; }, "is:open", true},
      {"all ticked is not open", [](NoteSummary& n) { n.tasks = {2, 2}; }, "is:open", false},
      {"done", [](NoteSummary& n) { n.tasks = {2, 2}; }, "is:done", true},
      {"no tasks is not done", none, "is:done", false},
      {"untitled: spaces", [](NoteSummary& n) { n.title = "   "; }, "is:untitled", true},
      {"untitled: empty", [](NoteSummary& n) { n.title.clear(); }, "is:untitled", true},
      {"titled", none, "is:untitled", false},
      {"clipped", [](NoteSummary& n) { n.sourceUrl = "https://example.org"; }, "is:clipped", true},
      {"empty source is not clipped", [](NoteSummary& n) { n.sourceUrl = ""; }, "is:clipped", false},
      {"unknown is-value", [](NoteSummary& n) { n.pinned = true; }, "is:shiny", false},
      {"unknown is-value negated", none, "-is:shiny", true},
      {"link", [](NoteSummary& n) { n.hasLink = true; }, "has:links", true},
      {"image", [](NoteSummary& n) { n.hasImage = true; }, "has:image", true},
      {"code", [](NoteSummary& n) { n.hasCode = true; }, "has:code", true},
      {"voice", [](NoteSummary& n) { n.hasAudio = true; }, "has:voice", true},
      {"drawing", [](NoteSummary& n) { n.hasSketch = true; }, "has:drawing", true},
      {"has tasks", [](NoteSummary& n) { n.tasks = {1, 1}; }, "has:task", true},
      {"has url", [](NoteSummary& n) { n.sourceUrl = "https://example.org"; }, "has:url", true},
      {"backlinks", [](NoteSummary& n) { n.id = "linked"; }, "has:backlinks", true},
      {"no backlinks", none, "has:backlinks", false},
      {"notelinks", [](NoteSummary& n) { n.links = {"n2"}; }, "has:notelinks", true},
      {"no notelinks", none, "has:notelinks", false},
      {"unknown has-value", [](NoteSummary& n) { n.hasCode = true; }, "has:everything", false},
  };
  // Each case edits its own copy of base, so no edit carries over to the next case.
  for (const auto& [name, edit, query, expected] : cases) {
    NoteSummary note = base;
    edit(note);
    EXPECT_EQ(matches(note, query), expected) << name << ": " << query;
  }
}

// Sets TZ for the whole process and calls tzset so that local-time conversions pick it up. On
// destruction it restores the earlier value.
class ZoneOverride {
 public:
  explicit ZoneOverride(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneOverride() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Left empty when TZ was unset before, so the destructor unsets TZ rather than setting it to an
  // empty string.
  std::optional<std::string> saved_;
};

TEST_F(SearchFilterTest, TimeValuesFollowTheClockAndTheLocalDay) {
  // New York changes to daylight saving time on 2025-03-09: that day began at 05:00 UTC, but
  // at 18:00 UTC the zone is already four hours behind.
  const ZoneOverride zone("America/New_York");
  // Turns the computed start instant back into ISO form so the expectations can be read as times.
  const auto since = [&](const std::string& v) { return isoFromMs(filterSinceMs(v, clock.nowMs())); };
  EXPECT_EQ(since("today"), "2025-03-09T05:00:00.000Z");
  // "week" is exactly 7 days before now, 2025-03-09 18:00 minus 168 h. "month" is 30 days before
  // now, which lands on 02-07 because February 2025 has 28 days.
  EXPECT_EQ(since("week"), "2025-03-02T18:00:00.000Z");
  EXPECT_EQ(since("month"), "2025-02-07T18:00:00.000Z");
  EXPECT_EQ(since("3d"), "2025-03-06T18:00:00.000Z");
  EXPECT_EQ(since("0d"), "2025-03-09T18:00:00.000Z");
  EXPECT_EQ(since("2025-03-01"), "2025-03-01T00:00:00.000Z");                 // a date: midnight UTC
  // On March 1, New York is still on standard time (UTC-5), so 10:00 local time is 15:00 UTC.
  EXPECT_EQ(since("2025-03-01t10:00"), "2025-03-01T15:00:00.000Z");           // no zone: local time
  EXPECT_EQ(since("2025-03-01t10:00z"), "2025-03-01T10:00:00.000Z");
  EXPECT_EQ(since("2025-03-01t10:00+01:00"), "2025-03-01T09:00:00.000Z");
  // A value that is not a time yields 0, the epoch, so every note's time is at or after it.
  EXPECT_EQ(filterSinceMs("yesterday", clock.nowMs()), 0);                     // not a time
  EXPECT_EQ(filterSinceMs("2025-02-30", clock.nowMs()), 0);
  // A day count far too large for the range must give a time in the past, not wrap around to a
  // future time.
  EXPECT_LT(filterSinceMs("99999999999999999999d", clock.nowMs()), 0);        // far back, no overflow

  NoteSummary note = base;
  // The start of the day is included: 05:00:00.000 passes and one millisecond earlier fails.
  note.updatedAt = "2025-03-09T05:00:00.000Z";
  EXPECT_TRUE(matches(note, "updated:today"));
  note.updatedAt = "2025-03-09T04:59:59.999Z";
  EXPECT_FALSE(matches(note, "updated:today"));
  EXPECT_TRUE(matches(note, "-updated:today"));
  EXPECT_TRUE(matches(note, "updated:3d"));
  note.updatedAt = "2025-03-06T17:59:59.999Z";
  EXPECT_FALSE(matches(note, "updated:3d"));
  EXPECT_TRUE(matches(note, "updated:yesterday"));  // every note passes a value that is no time
  EXPECT_FALSE(matches(note, "created:week"));      // created 2025-01-01
  EXPECT_TRUE(matches(note, "created:2025-01-01"));
  // With createdAt empty, the created filter compares updatedAt instead.
  note.createdAt.clear();                           // without one, the update time counts
  note.updatedAt = "2025-03-09T10:00:00.000Z";
  EXPECT_TRUE(matches(note, "created:today"));

  // Now is 2025-03-10 18:00 UTC, so today starts at 04:00 UTC under daylight saving time, which is
  // after the note's 10:00 UTC on the day before.
  clock.advance(24LL * 3600 * 1000);  // the next day: "today" moves with the clock
  EXPECT_FALSE(matches(note, "updated:today"));
}

// Only the non-negated "is" filter with archived, trash or trashed widens the listing. The same
// word under another key, or negated, does not widen it.
TEST(SearchQueryTest, OnlyPositiveArchiveAndTrashFiltersWidenTheListing) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"is:archived", true}, {"is:trashed", true}, {"is:trash", true}, {"-is:trash", false},
      {"is:pinned", false},  {"tag:trash", false}, {"has:trash", false}};
  for (const auto& [query, widens] : cases) {
    EXPECT_EQ(widensToAllNotes(parseQuery(query).filters.at(0)), widens) << query;
  }
}

}  // namespace
}  // namespace vd::notes
