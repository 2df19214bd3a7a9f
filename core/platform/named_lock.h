#pragma once
// Named locks shared by the processes of one profile: one holder at a time, a second one
// waits, and a holder that crashes releases the lock with its process.
#include "core/util/engine.h"
#include "core/util/result.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vd::platform {

class NamedLock {
 public:
  NamedLock() = default;
  NamedLock(NamedLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  NamedLock& operator=(NamedLock&& other) noexcept;
  ~NamedLock() { release(); }

  // Takes the lock when nobody holds it; error "busy" when someone does. Never waits.
  static Result<NamedLock> tryAcquire(const std::filesystem::path& profileDir, std::string_view name);
  // Waits up to timeout, blocking the calling thread (not for the engine thread: use
  // LockWaiter there); error "busy" when the time runs out.
  static Result<NamedLock> acquire(const std::filesystem::path& profileDir, std::string_view name,
                                   std::chrono::milliseconds timeout);

  bool held() const { return fd_ >= 0; }
  void release();

 private:
  explicit NamedLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Waits for a named lock without blocking the engine thread: it retries on an engine timer and
// hands the held lock to done on the engine thread. Destroying the waiter stops waiting, and
// done is then never called. Create and destroy it on the engine thread.
class LockWaiter {
 public:
  using Done = std::function<void(Result<NamedLock>)>;
  [[nodiscard]] static std::unique_ptr<LockWaiter> start(Engine& engine, std::filesystem::path profileDir,
                                                         std::string name, Done done);
  ~LockWaiter();
  LockWaiter(const LockWaiter&) = delete;
  LockWaiter& operator=(const LockWaiter&) = delete;

 private:
  LockWaiter(Engine& engine, std::filesystem::path profileDir, std::string name, Done done);
  void schedule(std::chrono::milliseconds delay);
  void attempt();

  Engine& engine_;
  std::filesystem::path profileDir_;
  std::string name_;
  Done done_;
  Engine::Timer retry_;
  std::chrono::milliseconds backoff_{1};
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace vd::platform
