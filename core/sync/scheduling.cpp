#include "core/sync/scheduling.h"

#include "core/platform/named_lock.h"

#include <algorithm>
#include <cmath>

namespace vd::sync {

std::shared_ptr<void> EngineTimers::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  return std::make_shared<Engine::Timer>(engine_.after(delay, std::move(fn)));
}

std::chrono::milliseconds backoffDelay(int failures, double random01) {
  const int exponent = std::clamp(failures, 0, 8);
  const double base = std::min(300'000.0, 2'000.0 * std::pow(2.0, exponent));
  const double r = std::clamp(random01, 0.0, 1.0);
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(base * (0.5 + 0.5 * r))));
}

void ProfileRunLock::acquire(std::function<void(std::shared_ptr<void> held)> done) {
  // Only the sync engine's single run asks, so one wait at a time is all there is.
  auto waiter = platform::LockWaiter::start(
      engine_, profileDir_, kSyncLockName, [this, done = std::move(done)](Result<platform::NamedLock> lock) {
        waiter_.reset();  // the waiter allows this from inside its own callback
        if (!lock.ok()) {
          done(nullptr);  // no lock file to be had: run without, like a platform without locks
          return;
        }
        done(std::make_shared<platform::NamedLock>(std::move(lock).value()));
      });
  waiter_ = std::shared_ptr<platform::LockWaiter>(std::move(waiter));
}

}  // namespace vd::sync
