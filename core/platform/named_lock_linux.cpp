// Named locks as flock() on "<profile>/locks/<name>.lock". The kernel drops a flock when the
// last descriptor of its holder closes, so a crashed holder cannot keep others out. Lock files
// are never deleted: removing one while another process waits on it would let two holders in.
#include "core/platform/named_lock.h"

#include "core/platform/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace vd::platform {
namespace {

// Waiters poll; the step grows to this, so a freed lock is taken within a few milliseconds
// while a long wait costs next to nothing.
constexpr std::chrono::milliseconds kMaxBackoff{20};

std::chrono::milliseconds nextBackoff(std::chrono::milliseconds current) { return std::min(current * 2, kMaxBackoff); }

}  // namespace

NamedLock& NamedLock::operator=(NamedLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void NamedLock::release() {
  if (fd_ >= 0) {
    ::close(fd_);  // closing the only descriptor drops the flock
    fd_ = -1;
  }
}

Result<NamedLock> NamedLock::tryAcquire(const std::filesystem::path& profileDir, std::string_view name) {
  const auto dir = VD_TRY(ensureOwnerOnlyDir(profileDir / "locks"));
  const auto file = VD_TRY(childPath(dir, name, ".lock"));
  // Close-on-exec: a child started while we hold the lock must not inherit (and keep) it.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Error::make("io", "cannot open lock " + std::string(name) + ": " + std::strerror(errno));
  NamedLock lock(fd);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return Error::make("busy", "the lock " + std::string(name) + " is held");
    return Error::make("io", "cannot take lock " + std::string(name) + ": " + std::strerror(errno));
  }
  return lock;
}

Result<NamedLock> NamedLock::acquire(const std::filesystem::path& profileDir, std::string_view name,
                                     std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::chrono::milliseconds backoff{1};
  for (;;) {
    auto lock = tryAcquire(profileDir, name);
    if (lock.ok() || lock.error().code != "busy" || std::chrono::steady_clock::now() >= deadline) return lock;
    std::this_thread::sleep_for(backoff);
    backoff = nextBackoff(backoff);
  }
}

std::unique_ptr<LockWaiter> LockWaiter::start(Engine& engine, std::filesystem::path profileDir, std::string name,
                                              Done done) {
  std::unique_ptr<LockWaiter> waiter(new LockWaiter(engine, std::move(profileDir), std::move(name), std::move(done)));
  waiter->schedule(std::chrono::milliseconds(0));
  return waiter;
}

LockWaiter::LockWaiter(Engine& engine, std::filesystem::path profileDir, std::string name, Done done)
    : engine_(engine), profileDir_(std::move(profileDir)), name_(std::move(name)), done_(std::move(done)) {}

LockWaiter::~LockWaiter() { retry_.cancel(); }

void LockWaiter::schedule(std::chrono::milliseconds delay) {
  // A timer that already expired still runs its handler after cancel(); the token tells that
  // handler whether this waiter is still there.
  retry_ = engine_.after(delay, [this, alive = std::weak_ptr<int>(alive_)] {
    if (!alive.expired()) attempt();
  });
}

void LockWaiter::attempt() {
  auto lock = NamedLock::tryAcquire(profileDir_, name_);
  if (!lock.ok() && lock.error().code == "busy") {
    schedule(backoff_);
    backoff_ = nextBackoff(backoff_);
    return;
  }
  // done may destroy this waiter; nothing here touches it afterwards.
  auto done = std::move(done_);
  done(std::move(lock));
}

}  // namespace vd::platform
