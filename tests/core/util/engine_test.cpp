/*
 * Checks the engine's task loop. Posted tasks run in order on its own thread, a throwing task does
 * not stop later ones, background work hands its result back on the engine thread, and a cancelled
 * timer never fires. runSync with an empty task serves as a barrier, since the first test shows
 * that tasks posted before it have run by the time it returns.
 */
#include "core/util/engine.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <vector>

namespace vd {
namespace {

TEST(Engine, RunsPostedWorkInOrderOnItsThread) {
  Engine engine;
  std::vector<int> seen;
  bool allOnEngine = true;
  for (int i = 0; i < 100; ++i) engine.post([&, i] { seen.push_back(i); allOnEngine &= engine.onEngineThread(); });
  engine.runSync([] {});
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_TRUE(allOnEngine);
}

TEST(Engine, ATaskThatThrowsLeavesTheLoopRunning) {
  Engine engine;
  bool later = false;
  engine.post([] { throw std::runtime_error("a row of the wrong shape"); });
  engine.post([&] { later = true; });
  engine.runSync([] {});
  EXPECT_TRUE(later);
}

TEST(Engine, BackgroundWorkReturnsToTheEngineThread) {
  Engine engine;
  std::promise<std::pair<int, bool>> done;
  engine.post([&] {
    engine.background([] { return 41 + 1; },
                      [&](int v) { done.set_value({v, engine.onEngineThread()}); });
  });
  auto [value, onEngine] = done.get_future().get();
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(onEngine);
}

TEST(Engine, CancelledTimerNeverFires) {
  Engine engine;
  std::promise<void> fired;
  bool cancelledRan = false;
  Engine::Timer keep;
  engine.runSync([&] {
    // The 1 ms timer is cancelled before the 20 ms one is armed, so waiting for the later one
    // gives the earlier one time to fire had cancelling not held.
    auto cancelled = engine.after(std::chrono::milliseconds(1), [&] { cancelledRan = true; });
    cancelled.cancel();
    keep = engine.after(std::chrono::milliseconds(20), [&] { fired.set_value(); });
  });
  fired.get_future().wait();
  engine.runSync([&] { keep.cancel(); });  // timers belong to the engine thread
  EXPECT_FALSE(cancelledRan);
}

}  // namespace
}  // namespace vd
