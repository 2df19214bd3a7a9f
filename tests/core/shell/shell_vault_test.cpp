// The vaults of the core: the signed-out vault kept in the local database (two windows saving
// at once), and the "vault.*" operations as the page calls them.
#include "core/crypto/encoding.h"
#include "core/crypto/vault.h"
#include "core/shell/core.h"
#include "core/shell/vault_backends.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

namespace vd {
namespace {

// Storage whose get is always empty and whose set discards, so nothing the vault writes locally is
// kept between calls.
class NoCache final : public crypto::VaultLocalStorage {
 public:
  std::optional<std::string> get(std::string_view) override { return std::nullopt; }
  void set(std::string_view, std::string_view) override {}
};

// Runs op on the engine and blocks the calling thread until op's callback delivers a value; the
// promise is held through a shared_ptr because std::function needs copyable captures.
template <typename T>
T await(Engine& engine, std::function<void(std::function<void(T)>)> op) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  engine.post([op, promise] { op([promise](T value) { promise->set_value(std::move(value)); }); });
  return future.get();
}

using Done = std::function<void(Result<void>)>;

// This window and a peer process both unlock one local vault; this window changes the passphrase
// first, so the peer's recovery code meets one conflict, and its retry keeps both changes.
TEST(LocalVault, TwoWindowsSavingAtOnceGetOneConflictAndTheRetryKeepsBoth) {
  test::TempDir profile;
  Engine engine;
  NoCache cache;
  std::unique_ptr<crypto::Vault> vault;
  // The vault is built on the engine and, at the end, destroyed there too.
  engine.runSync([&] {
    vault = std::make_unique<crypto::Vault>(crypto::VaultOptions{.userId = "local",
                                                                 .userName = "",
                                                                 .engine = &engine,
                                                                 .clock = &SystemClock::instance(),
                                                                 .backend = std::make_shared<shell::LocalVaultBackend>(engine, profile.path()),
                                                                 .storage = &cache,
                                                                 .session = nullptr,
                                                                 .random = nullptr,
                                                                 .iterations = 1000,
                                                                 .makeKeyPair = {}});
  });
  // A fresh profile has no vault record until setup runs.
  ASSERT_EQ(await<crypto::VaultStatus>(engine, [&](auto done) { vault->init(done); }), crypto::VaultStatus::None);
  ASSERT_TRUE(await<Result<void>>(engine, [&](Done done) { vault->setup({.passphrase = "first passphrase", .passkey = std::nullopt, .force = false}, done); }).ok());

  // The peer polls for this file, for up to 2000 checks ten milliseconds apart, before it writes.
  const auto go = profile / "go";
  auto other = test::Subprocess::start(test::builtProgram("tests/core/shell/vault_local_peer"),
                                       {profile.path().string(), "first passphrase", go.string()});
  // Waiting for "ready" makes sure the peer has read the record before this window saves.
  ASSERT_EQ(other.readLine(), "ready");
  // This window saves first; the other still holds the revision it read.
  ASSERT_TRUE(await<Result<void>>(engine, [&](Done done) { vault->setPassphrase("second passphrase", done); }).ok());
  // Creating the file releases the peer, whose first write now rests on an outdated revision.
  std::ofstream(go) << "go";
  EXPECT_EQ(other.readLine(), "conflict");
  EXPECT_EQ(other.readLine(), "ok");
  EXPECT_EQ(other.wait(), 0);

  // Reading the record again shows what both processes left in the local database.
  ASSERT_EQ(await<crypto::VaultStatus>(engine, [&](auto done) { vault->init(done); }), crypto::VaultStatus::Unlocked);
  std::vector<std::string> kinds;
  engine.runSync([&] {
    const json snapshot = vault->snapshot();
    for (const auto& u : snapshot["unlockers"]) kinds.push_back(u["kind"]);
  });
  // The peer's retried recovery code sits beside this window's passphrase.
  EXPECT_EQ(kinds, (std::vector<std::string>{"passphrase", "recovery"}));
  engine.runSync([&] { vault->lock("manual"); });
  // Only the new passphrase unlocks, so the peer's write did not undo this window's change.
  EXPECT_EQ(await<Result<void>>(engine, [&](Done done) { vault->unlockWithPassphrase("first passphrase", done); }).error().code,
            "wrong");
  EXPECT_TRUE(await<Result<void>>(engine, [&](Done done) { vault->unlockWithPassphrase("second passphrase", done); }).ok());
  engine.runSync([&] { vault.reset(); });
}

class VaultOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    // Subscribing before the core opens records every vault:status, with a null payload stored as
    // "null".
    events = dispatcher.subscribe([this](const std::string& name, const json& payload) {
      std::lock_guard lock(mu);
      if (name == "vault:status") statuses.push_back(payload.is_null() ? "null" : payload["status"].get<std::string>());
    });
    auto opened = Core::open({.profileDir = profile.path(), .passphraseIterations = 1000}, dispatcher);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    core = std::move(*opened);
  }
  void TearDown() override {
    // The core goes first, so events it emits while stopping still reach the subscriber.
    core.reset();
    dispatcher.unsubscribe(events);
  }
  json call(const std::string& op, json args = json::array()) {
    auto r = dispatcher.callSync(op, args);
    // Failures become {"error": code}, so a single EXPECT_EQ can compare either outcome.
    return r.ok() ? *r : json{{"error", r.error().code}};
  }
  std::string lastStatus() {
    std::lock_guard lock(mu);
    return statuses.empty() ? "" : statuses.back();
  }

  test::TempDir profile;
  bridge::Dispatcher dispatcher;
  std::unique_ptr<Core> core;
  int events = 0;
  std::mutex mu;
  std::vector<std::string> statuses;
};

TEST_F(VaultOperations, ThePageSetsUpLocksAndUnlocksTheSignedOutVault) {
  // Until session.startLocal runs there is no vault: snapshot is null and setup fails with
  // no_vault.
  EXPECT_EQ(call("vault.snapshot"), nullptr);
  EXPECT_EQ(call("vault.setup", {{{"passphrase", "long enough"}}}), json({{"error", "no_vault"}}));
  ASSERT_TRUE(dispatcher.callSync("session.startLocal").ok());
  EXPECT_EQ(call("vault.refresh")["status"], "none");

  // A weak passphrase is refused, and status stays none until setup succeeds.
  EXPECT_EQ(call("vault.setup", {{{"passphrase", "short"}}}), json({{"error", "weak"}}));
  const json snap = call("vault.setup", {{{"passphrase", "long enough"}}});
  EXPECT_EQ(snap["status"], "unlocked");
  EXPECT_TRUE(snap["hasPassphrase"].get<bool>());
  EXPECT_EQ(lastStatus(), "unlocked");
  // The cache of the record is the core's own: the page cannot read it.
  EXPECT_EQ(call("settings.get", {"vn-vault-cache:local"})["error"], "invalid");

  // Locking answers null and emits a locked status.
  EXPECT_EQ(call("vault.lock"), nullptr);
  EXPECT_EQ(lastStatus(), "locked");
  EXPECT_EQ(call("vault.unlockWithPassphrase", {"not the one"}), json({{"error", "wrong"}}));
  EXPECT_EQ(call("vault.unlockWithPassphrase", {"long enough"}), true);
  EXPECT_EQ(call("vault.snapshot")["status"], "unlocked");

  // Passkeys: only once the page says its WebAuthn works, and the ceremony's bytes as base64.
  EXPECT_EQ(call("vault.passkeyCreation"), json({{"error", "no_webauthn"}}));
  // Passkey creation is refused with no_webauthn until the page reports WebAuthn support here.
  EXPECT_EQ(call("vault.setWebAuthn", {{{"supported", true}, {"rpId", "localhost"}, {"rpIds", {"localhost"}}}}), nullptr);
  const json creation = call("vault.passkeyCreation");
  EXPECT_EQ(creation["rpId"], "localhost");
  // The user handle is "vault:local" encoded as base64, and the salt decodes to 32 bytes.
  EXPECT_EQ(creation["userId"], crypto::base64Encode(crypto::asBytes("vault:local")));
  EXPECT_EQ(crypto::base64Decode(creation["salt"].get<std::string>())->size(), 32u);
  // A passkey without a PRF result is refused, and since none was added, a passkey request finds
  // none.
  EXPECT_EQ(call("vault.addPasskey", {{{"ticket", creation["ticket"]}, {"credId", "Y3JlZA"}, {"prf", nullptr}}}),
            json({{"error", "no_prf"}}));
  EXPECT_EQ(call("vault.passkeyRequest"), json({{"error", "no_passkey_here"}}));
}

}  // namespace
}  // namespace vd
