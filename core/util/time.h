#pragma once
// Time as the rest of the program sees it: milliseconds since the epoch from an injected
// clock, and ISO 8601 UTC text with milliseconds, which orders correctly as a string.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vd {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t nowMs() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::int64_t nowMs() const override;
  static SystemClock& instance();
};

// A clock that only moves when told to; tests and simulations drive time with it.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t startMs = 1'700'000'000'000) : now_(startMs) {}
  std::int64_t nowMs() const override { return now_.load(); }
  void set(std::int64_t ms) { now_.store(ms); }
  void advance(std::int64_t ms) { now_.fetch_add(ms); }

 private:
  std::atomic<std::int64_t> now_;
};

// "2026-12-15T02:52:42.123Z"
std::string isoFromMs(std::int64_t ms);
// Accepts the full ISO 8601 forms the program writes and the usual variants (no fraction, an
// offset, a date alone meaning midnight UTC). Nothing for text that is not a valid time.
std::optional<std::int64_t> msFromIso(std::string_view iso);

}  // namespace vd
