// Test helper: another window of the same signed-out profile, with its own vault over the local
// database.
//   vault_local_peer <profile> <passphrase> <go-file>
// Loads and unlocks the vault, prints "ready", waits until <go-file> exists, then makes a
// recovery code twice in a row, printing the outcome of each ("ok" or the error code).
#include "core/crypto/vault.h"
#include "core/shell/vault_backends.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

namespace {

class NoCache final : public vd::crypto::VaultLocalStorage {
 public:
  std::optional<std::string> get(std::string_view) override { return std::nullopt; }
  void set(std::string_view, std::string_view) override {}
};

template <typename T>
T await(vd::Engine& engine, std::function<void(std::function<void(T)>)> op) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  engine.post([op, promise] { op([promise](T value) { promise->set_value(std::move(value)); }); });
  return future.get();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vault_local_peer <profile> <passphrase> <go-file>\n");
    return 2;
  }
  vd::Engine engine;
  NoCache cache;
  std::unique_ptr<vd::crypto::Vault> vault;
  engine.runSync([&] {
    vault = std::make_unique<vd::crypto::Vault>(vd::crypto::VaultOptions{
        .userId = "local",
        .userName = "",
        .engine = &engine,
        .clock = &vd::SystemClock::instance(),
        .backend = std::make_shared<vd::shell::LocalVaultBackend>(engine, argv[1]),
        .storage = &cache,
        .session = nullptr,
        .random = nullptr,
        .iterations = 1000,
        .makeKeyPair = {}});
  });
  using Done = std::function<void(vd::Result<void>)>;
  await<vd::crypto::VaultStatus>(engine, [&](auto done) { vault->init(done); });
  const auto unlocked = await<vd::Result<void>>(engine, [&](Done done) { vault->unlockWithPassphrase(argv[2], done); });
  if (!unlocked.ok()) {
    std::fprintf(stderr, "unlock: %s\n", unlocked.error().code.c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (int i = 0; i < 2000 && !std::filesystem::exists(argv[3]); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto made = await<vd::Result<std::string>>(engine, [&](auto done) { vault->setRecovery(done); });
    std::printf("%s\n", made.ok() ? "ok" : made.error().code.c_str());
    std::fflush(stdout);
  }
  engine.runSync([&] { vault.reset(); });
  return 0;
}
