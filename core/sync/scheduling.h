#pragma once
// Time for the sync engine: one-shot timers, the back-off delay after failures, and the lock
// that lets one run at a time through across the processes of a profile. Each is an interface
// so tests and simulations drive time and locking themselves.
#include "core/util/engine.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace vd::sync {

class Timers {
 public:
  virtual ~Timers() = default;
  // Runs fn after delay on the engine's thread; dropping the handle cancels it.
  [[nodiscard]] virtual std::shared_ptr<void> after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
};

class EngineTimers final : public Timers {
 public:
  explicit EngineTimers(Engine& engine) : engine_(engine) {}
  std::shared_ptr<void> after(std::chrono::milliseconds delay, std::function<void()> fn) override;

 private:
  Engine& engine_;
};

// The wait after the n-th consecutive failure (n >= 1): base = min(300 s, 2 s × 2^min(n, 8)),
// then a random point in [base/2, base). random01 is in [0, 1).
std::chrono::milliseconds backoffDelay(int failures, double random01);

// One run at a time. acquire calls done once the lock is held, handing over a token whose
// destruction releases it; a lock that cannot be taken at all lets the run go without it.
class RunLock {
 public:
  virtual ~RunLock() = default;
  virtual void acquire(std::function<void(std::shared_ptr<void> held)> done) = 0;
};

// The named lock "korvel-notes-sync" of the profile, shared by every window's process.
class ProfileRunLock final : public RunLock {
 public:
  ProfileRunLock(Engine& engine, std::filesystem::path profileDir) : engine_(engine), profileDir_(std::move(profileDir)) {}
  void acquire(std::function<void(std::shared_ptr<void> held)> done) override;

 private:
  Engine& engine_;
  std::filesystem::path profileDir_;
  std::shared_ptr<void> waiter_;  // the wait in progress; dropping the lock object stops it
};

inline constexpr const char* kSyncLockName = "korvel-notes-sync";

}  // namespace vd::sync
