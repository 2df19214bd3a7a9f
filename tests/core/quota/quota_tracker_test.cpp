// The storage picture: normalised usage, levels, the banner, reservations and refreshes.
#include "core/quota/quota_tracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vd::quota {
namespace {

// Builds an answer in the shape normalizeUsage reads: plan, label, and used and limit for note and
// media.
json usageAnswer(std::int64_t noteUsed, std::int64_t noteLimit, std::int64_t mediaUsed = 0, std::int64_t mediaLimit = 1000) {
  return {{"plan", "pro"}, {"label", "Pro"}, {"note", {{"used", noteUsed}, {"limit", noteLimit}}},
          {"media", {{"used", mediaUsed}, {"limit", mediaLimit}}}};
}

TEST(Usage, Normalised) {
  struct Case {
    json answer;
    std::int64_t used, limit, left;
    double pct;
    const char* plan;
  };
  // pct is used over limit capped at 1, and left never drops below 0. So 250/1000 gives 750 left
  // and 0.25, and 1500/1000 gives 0 left and 1. A negative used, a non-number limit or an infinite
  // used each become 0, and an answer without a plan reads "free".
  const std::vector<Case> cases = {
      {usageAnswer(250, 1000), 250, 1000, 750, 0.25, "pro"},
      {usageAnswer(1500, 1000), 1500, 1000, 0, 1, "pro"},
      {usageAnswer(5, 0), 5, 0, 0, 1, "pro"},  // no limit above 0: counted as all used
      {{{"note", {{"used", -4}, {"limit", "lots"}}}}, 0, 0, 0, 1, "free"},
      {{{"note", {{"used", std::numeric_limits<double>::infinity()}, {"limit", 10.0}}}}, 0, 10, 10, 0, "free"},
      {json("not an object"), 0, 0, 0, 1, "free"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Usage u = normalizeUsage(cases[i].answer);
    EXPECT_EQ(u.note.used, cases[i].used) << i;
    EXPECT_EQ(u.note.limit, cases[i].limit) << i;
    EXPECT_EQ(u.note.left, cases[i].left) << i;
    EXPECT_DOUBLE_EQ(u.note.pct, cases[i].pct) << i;
    EXPECT_EQ(u.plan, cases[i].plan) << i;
  }
  EXPECT_EQ(normalizeUsage(json::object()).label, "Free");
}

TEST(Usage, Levels) {
  // Below 80 % is "ok", 80 % up to just under 100 % is "warn", and 100 % or more is "full". A
  // limit of 0 stays "ok" at any usage.
  const std::vector<std::tuple<std::int64_t, std::int64_t, const char*>> cases = {
      {0, 0, "ok"}, {50, 0, "ok"}, {79, 100, "ok"}, {80, 100, "warn"}, {99, 100, "warn"}, {100, 100, "full"}, {150, 100, "full"},
  };
  for (const auto& [used, limit, level] : cases) EXPECT_EQ(usageLevel(used, limit), level) << used << "/" << limit;
}

TEST(Usage, StorageFullErrors) {
  const Error media = quotaError("media", {{"used", 1}});
  EXPECT_EQ(media.code, "quota_media");
  EXPECT_EQ(media.message, "Media storage is full");
  EXPECT_EQ(media.extra["name"], "QuotaError");
  EXPECT_EQ(media.extra["quota"]["used"], 1);
  struct Case {
    Error error;
    bool full;
    const char* kind;
  };
  // An error counts as quota by its code (quota_media, quota_db) or by extra name "QuotaError".
  // Its kind is media only for quota_media or extra kind "media", and note otherwise.
  const std::vector<Case> cases = {
      {quotaError("note"), true, "note"},
      {Error::make("quota_media", "x"), true, "media"},
      {Error::make("quota_db", "x"), true, "note"},
      {Error::make("other", "x", {{"name", "QuotaError"}, {"kind", "media"}}), true, "media"},
      {Error::make("other", "x", {{"name", "QuotaError"}}), true, "note"},
      {Error::make("network", "x"), false, "note"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isQuotaError(c.error), c.full) << c.error.code;
    if (c.full) {
      EXPECT_EQ(quotaKind(c.error), c.kind) << c.error.code;
    }
  }
}

// A tracker whose usage fetches the test answers by hand.
struct TrackerFixture {
  TrackerFixture() {
    deps.store = store.get();
    deps.clock = &clock;
    // The fixture never answers a fetch itself. Each fetch is counted and its callback is queued
    // until answer() supplies a result, so the test decides when a fetch completes.
    deps.getUsage = [this](std::function<void(Result<json>)> done) {
      ++fetches;
      pending.push_back(std::move(done));
    };
  }
  void answer(Result<json> result) {
    // Pending fetches are answered first in, first out.
    auto done = std::move(pending.front());
    pending.erase(pending.begin());
    done(std::move(result));
  }
  std::unique_ptr<store::Store> store = store::openMemoryStore("quota-test");
  ManualClock clock;
  QuotaDeps deps;
  int fetches = 0;
  std::vector<std::function<void(Result<json>)>> pending;
};

TEST(QuotaTracker, RefreshesOnceAtATimeAndNotTooOften) {
  TrackerFixture f;
  QuotaTracker tracker(f.deps);
  int answered = 0;
  // The second refresh arrives while the first fetch is pending. It shares that fetch, and both
  // callbacks run on the single answer.
  tracker.refresh(true, [&](const auto& u) { answered += u.has_value(); });
  tracker.refresh(true, [&](const auto& u) { answered += u.has_value(); });
  EXPECT_EQ(f.fetches, 1) << "a refresh in flight is shared";
  f.answer(usageAnswer(100, 1000));
  EXPECT_EQ(answered, 2);

  // 10 s after the answer a normal refresh is skipped, and at 16 s it fetches, which puts the
  // limit at 15 s. refresh(true) is not limited this way.
  f.clock.advance(10'000);
  tracker.refresh(false);
  EXPECT_EQ(f.fetches, 1) << "fetched less than 15 s ago";
  f.clock.advance(6'000);
  tracker.refresh(false);
  EXPECT_EQ(f.fetches, 2);
  f.answer(Error::make("network", "offline"));
  EXPECT_EQ(tracker.usage()->note.used, 100) << "a failed fetch keeps what was known";

  // Saved for the next start.
  QuotaTracker next(f.deps);
  next.restore();
  ASSERT_TRUE(next.usage().has_value());
  EXPECT_EQ(next.usage()->note.limit, 1000);
  EXPECT_EQ(next.usage()->plan, "pro");

  // A backend without the procedure: usage unknown, nothing refused.
  tracker.refresh(true);
  // An error marked missing leaves usage unknown. reserve then accepts any size and banner has no
  // object.
  f.answer(Error::make("PGRST202", "missing", {{"missing", true}}));
  EXPECT_FALSE(tracker.usage().has_value());
  EXPECT_TRUE(tracker.reserve("note", 1'000'000'000).ok());
  EXPECT_FALSE(tracker.banner().toJson().is_object());
}

TEST(QuotaTracker, ReservationsUntilTheNextFetch) {
  TrackerFixture f;
  QuotaTracker tracker(f.deps);
  EXPECT_FALSE(tracker.measureRows()) << "unknown usage measures nothing";
  tracker.refresh(true);
  f.answer(usageAnswer(995 * 1024, 1000 * 1024));
  EXPECT_TRUE(tracker.measureRows()) << "5 KB left";
  EXPECT_EQ(tracker.left("note"), 5 * 1024);

  // 10 KiB against 5 KiB left is refused as quota_db with the requested size under "add". The
  // refusal is recorded as blocked for notes and turns the banner full.
  const auto refused = tracker.reserve("note", 10 * 1024);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "quota_db");
  EXPECT_EQ(refused.error().extra["quota"]["add"], 10 * 1024);
  EXPECT_EQ(tracker.blocked()->kind, "note");
  EXPECT_EQ(tracker.banner().level, "full");

  // 4 KiB fits and leaves 1 KiB. Reserved bytes count in slot().used (995 + 4 = 999 KiB) until
  // release gives them back.
  ASSERT_TRUE(tracker.reserve("note", 4 * 1024).ok());
  EXPECT_EQ(tracker.left("note"), 1024);
  EXPECT_EQ(tracker.slot("note").used, 999 * 1024);
  tracker.release("note", 4 * 1024);
  EXPECT_EQ(tracker.left("note"), 5 * 1024);

  // A fetch resets the reservations; a refusal stays while what was refused still would not fit.
  (void)tracker.fail("media", 900);
  tracker.refresh(true);
  f.answer(usageAnswer(100, 1000 * 1024, 200, 1000));
  EXPECT_EQ(tracker.level("media"), "ok");
  EXPECT_EQ(tracker.blocked()->kind, "media");
  EXPECT_EQ(tracker.banner().level, "full");
  ASSERT_TRUE(tracker.reserve("media", 500).ok());
  tracker.refresh(true);
  f.answer(usageAnswer(100, 1000 * 1024));
  EXPECT_EQ(tracker.left("media"), 1000);
  EXPECT_FALSE(tracker.blocked().has_value());
}

TEST(QuotaTracker, Banner) {
  struct Case {
    const char* what;
    json usage;
    std::optional<std::string> refused;  // kind of a recorded refusal
    std::size_t waiting;
    const char* level;
    const char* kind;
    int pct;
  };
  // Full outranks warn, and a recorded refusal or waiting rows make the banner full at the notes'
  // own percentage. With waiting rows the kind is note even when media is full. A limit of 0 shows
  // no banner.
  const std::vector<Case> cases = {
      {"plenty left", usageAnswer(10, 100, 10, 100), {}, 0, "", "", 0},
      {"notes at 85 %", usageAnswer(85, 100, 10, 100), {}, 0, "warn", "note", 85},
      {"media at 90 %", usageAnswer(10, 100, 90, 100), {}, 0, "warn", "media", 90},
      {"media full", usageAnswer(85, 100, 100, 100), {}, 0, "full", "media", 100},
      {"a refused push waiting", usageAnswer(10, 100, 10, 100), "note", 1, "full", "note", 10},
      {"rows waiting while notes warn", usageAnswer(85, 100, 100, 100), {}, 2, "full", "note", 85},
      {"a refused upload", usageAnswer(10, 100, 99, 100), "media", 0, "full", "media", 99},
      {"limit of 0", usageAnswer(10, 0, 10, 0), {}, 0, "", "", 0},
  };
  for (const auto& c : cases) {
    TrackerFixture f;
    QuotaTracker tracker(f.deps);
    tracker.refresh(true);
    f.answer(c.usage);
    // fail records a refusal of 10 bytes of the given kind. setPendingRejected sets how many
    // rejected rows are waiting.
    if (c.refused) (void)tracker.fail(*c.refused, 10);
    tracker.setPendingRejected(c.waiting);
    const Banner banner = tracker.banner();
    EXPECT_EQ(banner.level, c.level) << c.what;
    if (banner.level.empty()) continue;
    EXPECT_EQ(banner.kind, c.kind) << c.what;
    EXPECT_EQ(banner.pct, c.pct) << c.what;
    EXPECT_EQ(banner.waiting, c.waiting) << c.what;
  }
}

}  // namespace
}  // namespace vd::quota
