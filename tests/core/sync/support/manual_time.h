#pragma once
// Time and locking a test drives by hand: timers that fire when the test advances a
// ManualClock, and a run lock that is always free.
#include "core/sync/scheduling.h"
#include "core/util/time.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vd::test {

class ManualTimers final : public sync::Timers {
 public:
  explicit ManualTimers(ManualClock& clock) : clock_(clock) {}

  std::shared_ptr<void> after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    auto live = std::make_shared<bool>(true);
    // The handle's deleter disarms the timer: dropping it cancels, as with engine timers.
    std::shared_ptr<void> handle(nullptr, [live](void*) { *live = false; });
    timers_.push_back({clock_.nowMs() + delay.count(), next_++, live, std::move(fn)});
    return handle;
  }

  // Moves the clock forward by ms, firing every timer that falls due, in due order.
  void advance(std::int64_t ms) {
    const std::int64_t end = clock_.nowMs() + ms;
    while (auto due = nextDue(end)) {
      clock_.set(std::max(clock_.nowMs(), due->at));
      due->fn();
    }
    clock_.set(end);
  }

  // Delays (from now) of the armed timers, soonest first.
  std::vector<std::int64_t> armed() const {
    std::vector<std::int64_t> out;
    for (const auto& t : timers_) {
      if (*t.live) out.push_back(t.at - clock_.nowMs());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  struct Entry {
    std::int64_t at;
    std::uint64_t order;
    std::shared_ptr<bool> live;
    std::function<void()> fn;
  };
  std::optional<Entry> nextDue(std::int64_t end) {
    std::erase_if(timers_, [](const Entry& e) { return !*e.live; });
    auto it = std::min_element(timers_.begin(), timers_.end(), [](const Entry& a, const Entry& b) {
      return a.at != b.at ? a.at < b.at : a.order < b.order;
    });
    if (it == timers_.end() || it->at > end) return std::nullopt;
    Entry e = std::move(*it);
    timers_.erase(it);
    *e.live = false;
    return e;
  }
  ManualClock& clock_;
  std::vector<Entry> timers_;
  std::uint64_t next_ = 0;
};

class FreeRunLock final : public sync::RunLock {
 public:
  void acquire(std::function<void(std::shared_ptr<void>)> done) override { done(nullptr); }
};

}  // namespace vd::test
