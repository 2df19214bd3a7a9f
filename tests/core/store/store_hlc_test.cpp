/*
 * Tests the hybrid clock, whose values are text of the form milliseconds, a four-digit lower-case
 * hex counter and a node id, joined by dashes. The values are designed to sort correctly as plain
 * strings. Each test drives an Hlc through a ManualClock so the wall time is fixed or moved by
 * hand. The tests cover ordering, staying monotonic when the wall clock goes back, merging remote
 * values through receive(), counter overflow and strict parsing.
 */
#include "core/store/hlc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace vd::store {
namespace {

constexpr std::int64_t kStart = 1'700'000'000'000;

TEST(Hlc, ValuesOfOneMillisecondOrderByCounterThenNode) {
  ManualClock clock(kStart);
  Hlc a("aaaaaaaa", clock);
  Hlc b("bbbbbbbb", clock);
  const std::string a0 = a.tick();
  const std::string a1 = a.tick();
  const std::string b0 = b.tick();
  EXPECT_EQ(a0, "1700000000000-0000-aaaaaaaa");
  EXPECT_EQ(a1, "1700000000000-0001-aaaaaaaa");
  EXPECT_LT(a0, a1);  // same time: the counter decides
  EXPECT_LT(a0, b0);  // same time and counter: the node id decides
  EXPECT_LT(b0, a1);
}

TEST(Hlc, NeverRunsBackwardsWhenTheWallClockDoes) {
  ManualClock clock(kStart);
  Hlc hlc("node0001", clock);
  std::vector<std::string> values{hlc.tick()};
  // The wall clock goes back a minute. Ticks must keep the last millisecond and only raise the
  // counter, giving 0001, 0002 and 0003.
  clock.set(kStart - 60'000);
  for (int i = 0; i < 3; ++i) values.push_back(hlc.tick());
  clock.set(kStart + 5);
  values.push_back(hlc.tick());
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  EXPECT_EQ(std::adjacent_find(values.begin(), values.end()), values.end());
  // Once the wall clock passes the last millisecond, it takes over and the counter restarts at
  // 0000.
  EXPECT_EQ(values.back(), "1700000000005-0000-node0001");
}

TEST(Hlc, ReceivingAFutureValueMovesTheNextTickPastIt) {
  ManualClock clock(kStart);
  Hlc hlc("local001", clock);
  const std::string remote = "1700000010000-0003-remote01";  // ten seconds ahead
  hlc.receive(remote);
  const std::string next = hlc.tick();
  EXPECT_GT(next, remote);
  // receive() moves the high-water mark to the remote time with counter 0003 + 1 = 0004. The tick
  // then takes the next counter, 0005.
  EXPECT_EQ(next, "1700000010000-0005-local001");
}

// Each case first ticks at lastMs, then sets the clock to now, then checks the value receive()
// returns. The largest of last, now and remote wins, and an equal millisecond raises the counter
// past the larger one. For example, "remote equal to last" gives max(0000, 0007) + 1 = 0008. Any
// remote that fails to parse leaves the previous value unchanged, even when the clock has moved
// ahead.
TEST(Hlc, ReceiveFollowsTheRules) {
  struct Case {
    const char* name;
    std::int64_t lastMs;  // set through a tick at this time
    std::int64_t now;
    std::string remote;
    std::string highWater;  // what receive() reports afterwards
  };
  const Case cases[] = {
      {"remote ahead of both", kStart, kStart, "1700000000500-00ff-r", "1700000000500-0100-me"},
      {"remote equal to last", kStart + 10, kStart, "1700000000010-0007-r", "1700000000010-0008-me"},
      {"now ahead of last", kStart, kStart + 20, "1699999999999-0009-r", "1700000000020-0000-me"},
      {"stale remote, clock behind", kStart + 50, kStart, "1700000000001-0009-r", "1700000000050-0000-me"},
      {"empty", kStart, kStart + 20, "", "1700000000000-0000-me"},
      {"upper-case hex", kStart, kStart + 20, "1700000000500-00FF-r", "1700000000000-0000-me"},
      {"short time", kStart, kStart + 20, "170000000050-00ff-r", "1700000000000-0000-me"},
      {"no node", kStart, kStart + 20, "1700000000500-00ff-", "1700000000000-0000-me"},
      {"garbage", kStart, kStart + 20, "not a clock at all, no", "1700000000000-0000-me"},
  };
  for (const auto& c : cases) {
    ManualClock clock(c.lastMs);
    Hlc hlc("me", clock);
    hlc.tick();
    clock.set(c.now);
    EXPECT_EQ(hlc.receive(c.remote), c.highWater) << c.name;
  }
}

TEST(Hlc, CounterOverflowBorrowsTheNextMillisecond) {
  // Five hex digits would sort wrongly ("10000" < "ffff"), so the clock moves on instead.
  ManualClock clock(kStart);
  Hlc hlc("n", clock);
  hlc.tick();
  // The received counter fffe becomes ffff. The next tick cannot go higher in four digits, so it
  // moves to the next millisecond with counter 0000.
  hlc.receive("1700000000000-fffe-x");
  const std::string full = hlc.tick();
  EXPECT_EQ(full, "1700000000001-0000-n");
  EXPECT_GT(full, "1700000000000-ffff-x");
  // Here receive() itself overflows past ffff into millisecond ...002 at 0000, so the next tick
  // gives 0001.
  hlc.receive("1700000000001-ffff-x");
  EXPECT_EQ(hlc.tick(), "1700000000002-0001-n");
}

TEST(Hlc, ParseAcceptsOnlyTheClockForm) {
  std::mt19937 rng(11);
  const std::string alphabet = "0123456789abcdefABCDEF-x\xff";
  int parsed = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text = "1700000000000-00a0-n";
    // Each case takes a valid value and randomly edits one to three of its characters. The
    // replacement characters include upper-case hex and extra dashes, so some edits produce
    // near-misses that the parser must turn down.
    for (unsigned edits = 1 + rng() % 3; edits > 0; --edits) text[rng() % text.size()] = alphabet[rng() % alphabet.size()];
    if (const auto value = parseHlc(text)) {
      ++parsed;
      // Whatever parses prints back to the very same text.
      EXPECT_EQ(formatHlc(value->ms, value->counter, value->node), text);
    }
  }
  EXPECT_GT(parsed, 0);
  // An overlong run of digits must be refused rather than overflow the millisecond field.
  EXPECT_FALSE(parseHlc(std::string(100000, '9')).has_value());
}

}  // namespace
}  // namespace vd::store
