/*
 * Tests NamedLock between processes and inside one process. Peer processes run the platform_peer
 * helper in "lock-hold" or "lock-count" mode against the same folder and lock name. A peer holding
 * the lock prints "held" on stdout, and SIGKILL ends it without a release. LockWaiter takes the
 * lock on an Engine thread and passes a Result<NamedLock> to its callback. Destroying the waiter
 * before the lock comes free must stop that callback from running.
 */
#include "core/platform/named_lock.h"

#include "tests/core/platform/inbox.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>

namespace vd::platform {
namespace {

const std::string kPeer = test::builtProgram("tests/core/platform/platform_peer");
constexpr const char* kSync = "korvel-notes-sync";

TEST(NamedLock, ASecondHolderWaitsAndACrashedHolderReleases) {
  test::TempDir dir;
  // The peer prints "held" only after acquire returns, so from this line on this process must see
  // "busy".
  auto first = test::Subprocess::start(kPeer, {"lock-hold", dir.path().string(), kSync});
  ASSERT_EQ(first.readLine(), "held");
  EXPECT_EQ(NamedLock::tryAcquire(dir.path(), kSync).error().code, "busy");

  auto second = test::Subprocess::start(kPeer, {"lock-hold", dir.path().string(), kSync});
  // 300 ms with no line shows the second peer is still blocked in acquire.
  EXPECT_FALSE(second.readLine(std::chrono::milliseconds(300)).has_value());  // still waiting
  // SIGKILL gives the holder no chance to release, so the second peer reaching "held" shows that
  // the holder's death alone frees the lock.
  first.kill(SIGKILL);
  EXPECT_EQ(second.readLine(), "held");

  // This process waits on its engine thread, without blocking it, until the holder dies.
  Engine engine(1);
  test::Inbox<bool> acquired;
  std::unique_ptr<LockWaiter> waiter;
  NamedLock held;
  engine.runSync([&] {
    // The waiter is started and later reset inside runSync, so both happen on the engine thread.
    waiter = LockWaiter::start(engine, dir.path(), kSync, [&](Result<NamedLock> lock) {
      acquired.push(lock.ok());
      // Moving the lock out of the Result keeps it held after the callback returns, which held()
      // checks at the end.
      if (lock.ok()) held = std::move(*lock);
    });
  });
  // 100 ms with no push shows the waiter stays silent while the second peer holds the lock.
  EXPECT_FALSE(acquired.next(std::chrono::milliseconds(100)).has_value());
  second.kill(SIGKILL);
  EXPECT_EQ(acquired.next(), true);
  engine.runSync([&] { waiter.reset(); });
  EXPECT_TRUE(held.held());
}

TEST(NamedLock, TwoProcessesNeverHoldItTogether) {
  test::TempDir dir;
  const auto counter = dir / "counter";
  std::ofstream(counter) << 0;
  // Each peer runs 40 rounds of read, sleep, write. If two rounds read the same value, one
  // increment is lost and the total falls below 80.
  auto a = test::Subprocess::start(kPeer, {"lock-count", dir.path().string(), kSync, counter.string(), "40"});
  auto b = test::Subprocess::start(kPeer, {"lock-count", dir.path().string(), kSync, counter.string(), "40"});
  ASSERT_EQ(a.wait(std::chrono::seconds(60)), 0);
  ASSERT_EQ(b.wait(std::chrono::seconds(60)), 0);
  int total = 0;
  std::ifstream(counter) >> total;
  EXPECT_EQ(total, 80);  // no update lost to an overlapping holder
}

TEST(NamedLock, WithinOneProcessToo) {
  test::TempDir dir;
  auto first = NamedLock::tryAcquire(dir.path(), kSync);
  ASSERT_TRUE(first.ok());
  // The holder is in this same process, yet a 30 ms acquire still fails "busy". A different name
  // is a separate lock.
  EXPECT_EQ(NamedLock::acquire(dir.path(), kSync, std::chrono::milliseconds(30)).error().code, "busy");
  EXPECT_TRUE(NamedLock::tryAcquire(dir.path(), "another-lock").ok());
  first->release();
  EXPECT_TRUE(NamedLock::tryAcquire(dir.path(), kSync).ok());
  // A name that climbs out of the folder is refused as "invalid" and is never turned into a path.
  EXPECT_EQ(NamedLock::tryAcquire(dir.path(), "../escape").error().code, "invalid");
}

TEST(NamedLock, AnAbandonedWaitNeverCallsBack) {
  test::TempDir dir;
  auto holder = NamedLock::tryAcquire(dir.path(), kSync);
  ASSERT_TRUE(holder.ok());
  Engine engine(1);
  bool called = false;
  std::unique_ptr<LockWaiter> waiter;
  engine.runSync([&] { waiter = LockWaiter::start(engine, dir.path(), kSync, [&](Result<NamedLock>) { called = true; }); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // The waiter is reset before the release. The 50 ms sleep then gives any late callback time to
  // run before `called` is read on the engine thread.
  engine.runSync([&] { waiter.reset(); });
  holder->release();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  engine.runSync([&] { EXPECT_FALSE(called); });
}

}  // namespace
}  // namespace vd::platform
