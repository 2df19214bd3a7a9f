#pragma once
// What the vault tests share: a record kept in memory with the backend's revision rule and
// switchable faults (offline, no vault support), the device cache as a map, a fixed random
// source, and a way to run the vault's asynchronous operations from the test thread.
#include "core/crypto/random.h"
#include "core/crypto/vault.h"
#include "core/util/engine.h"
#include "core/util/time.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vd::crypto::testing {

// The record store every device of one account reaches: the revision rule of the real
// backends, and faults the test switches on.
class SharedRecord {
 public:
  std::mutex mu;
  json data;  // null: no vault yet
  std::optional<std::int64_t> rev;
  std::optional<Error> failLoad;  // every load fails with this
  std::optional<Error> failSave;  // every save fails with this
  int saves = 0;
};

class MemoryBackend final : public VaultBackend {
 public:
  MemoryBackend(Engine& engine, std::shared_ptr<SharedRecord> shared) : engine_(engine), shared_(std::move(shared)) {}
  void load(std::function<void(Result<VaultLoad>)> done) override {
    Result<VaultLoad> answer = VaultLoad{};
    {
      std::lock_guard lock(shared_->mu);
      if (shared_->failLoad) {
        answer = *shared_->failLoad;
      } else {
        answer = VaultLoad{shared_->data, shared_->rev};
      }
    }
    engine_.post([done, answer] { done(answer); });
  }
  void save(const json& record, std::optional<std::int64_t> rev, std::function<void(Result<std::int64_t>)> done) override {
    Result<std::int64_t> answer = std::int64_t{0};
    {
      std::lock_guard lock(shared_->mu);
      if (shared_->failSave) {
        answer = *shared_->failSave;
      } else if (shared_->rev.value_or(0) != rev.value_or(0)) {
        answer = Error::make("40001", "conflict: the vault changed on another device");
      } else {
        shared_->data = record;
        shared_->rev = shared_->rev.value_or(0) + 1;
        ++shared_->saves;
        answer = *shared_->rev;
      }
    }
    engine_.post([done, answer] { done(answer); });
  }

 private:
  Engine& engine_;
  std::shared_ptr<SharedRecord> shared_;
};

class MapStorage final : public VaultLocalStorage {
 public:
  std::optional<std::string> get(std::string_view key) override {
    const auto it = values.find(std::string(key));
    return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  void set(std::string_view key, std::string_view value) override { values[std::string(key)] = std::string(value); }
  std::map<std::string, std::string> values;
};

// Byte i of the stream is (seed + 7 i) mod 256, across every request in order: the WebCrypto
// peer draws the same stream for the same steps.
class FixedRandom final : public RandomSource {
 public:
  explicit FixedRandom(unsigned seed = 11) : next_(seed) {}
  void fill(std::uint8_t* out, std::size_t n) override {
    for (std::size_t i = 0; i < n; ++i) {
      out[i] = static_cast<std::uint8_t>(next_ & 255);
      next_ += 7;
    }
  }

 private:
  unsigned next_;
};

// A session store seeded by the test (the desktop writes no sign-in hand-off itself).
class SeededSession final : public VaultSessionStore {
 public:
  void get(std::function<void(std::optional<SecretBytes>)> done) override {
    done(kept ? std::optional<SecretBytes>(kept->clone()) : std::nullopt);
  }
  void set(const SecretBytes& master) override { kept = master.clone(); }
  void clear() override {
    kept.reset();
    handoff.reset();
  }
  void forget() override { kept.reset(); }
  std::optional<SignInHandoff> peekHandoff() override {
    if (!handoff) return std::nullopt;
    return SignInHandoff{handoff->credId, handoff->rpId, handoff->prf.clone()};
  }
  void dropHandoff() override { handoff.reset(); }

  std::optional<SecretBytes> kept;
  std::optional<SignInHandoff> handoff;
};

// One device: an engine thread, its cache and a vault over the shared record.
class Device {
 public:
  struct Options {
    std::string userId = "user-1";
    std::uint32_t iterations = 1000;
    RandomSource* random = nullptr;
    VaultSessionStore* session = nullptr;
    std::function<Result<UserKeyPair>()> makeKeyPair;
    std::int64_t nowMs = 1'700'000'000'000;
  };
  Device(std::shared_ptr<SharedRecord> shared, Options options) : clock_(options.nowMs), shared_(std::move(shared)) {
    engine_.runSync([&] {
      vault_ = std::make_unique<Vault>(VaultOptions{.userId = options.userId,
                                                    .userName = "ada@example.com",
                                                    .engine = &engine_,
                                                    .clock = &clock_,
                                                    .backend = std::make_shared<MemoryBackend>(engine_, shared_),
                                                    .storage = &storage,
                                                    .session = options.session,
                                                    .random = options.random,
                                                    .iterations = options.iterations,
                                                    .makeKeyPair = options.makeKeyPair});
    });
    settle();
  }
  explicit Device(std::shared_ptr<SharedRecord> shared) : Device(std::move(shared), Options{}) {}
  ~Device() {
    engine_.runSync([&] { vault_.reset(); });
  }

  Engine& engine() { return engine_; }
  Vault& vault() { return *vault_; }
  ManualClock& clock() { return clock_; }

  // Runs op(vault, answer) on the engine thread and waits for its answer.
  template <typename T>
  T run(std::function<void(Vault&, std::function<void(T)>)> op) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    engine_.post([this, op, promise] { op(*vault_, [promise](T value) { promise->set_value(std::move(value)); }); });
    return future.get();
  }
  Result<void> call(std::function<void(Vault&, Vault::Done)> op) { return run<Result<void>>(std::move(op)); }
  // Something read on the engine thread.
  template <typename F>
  auto read(F fn) {
    decltype(fn(*vault_)) out{};
    engine_.runSync([&] { out = fn(*vault_); });
    return out;
  }
  VaultStatus settle() {
    return run<VaultStatus>([](Vault& v, std::function<void(VaultStatus)> done) { v.init(done); });
  }
  VaultStatus status() { return read([](Vault& v) { return v.status(); }); }
  json snapshot() { return read([](Vault& v) { return v.snapshot(); }); }

  Result<void> setupPassphrase(const std::string& passphrase, bool force = false) {
    return call([passphrase, force](Vault& v, Vault::Done done) {
      v.setup({.passphrase = passphrase, .passkey = std::nullopt, .force = force}, done);
    });
  }
  Result<void> unlockWithPassphrase(const std::string& passphrase) {
    return call([passphrase](Vault& v, Vault::Done done) { v.unlockWithPassphrase(passphrase, done); });
  }
  Result<std::string> setRecovery() {
    return run<Result<std::string>>([](Vault& v, std::function<void(Result<std::string>)> done) { v.setRecovery(done); });
  }
  void lock() {
    run<int>([](Vault& v, std::function<void(int)> done) { v.lock("manual", [done] { done(0); }); });
  }

  MapStorage storage;

 private:
  Engine engine_{1};
  ManualClock clock_;
  std::shared_ptr<SharedRecord> shared_;
  std::unique_ptr<Vault> vault_;
};

inline std::string codeOf(const Result<void>& r) { return r.ok() ? std::string("ok") : r.error().code; }

}  // namespace vd::crypto::testing
