// The vault against the web platform's WebCrypto (Node's): from the same fixed random bytes,
// a passphrase, a recovery code, a passkey's PRF output and a sign-in hand-off, both build the
// same record (all four kinds of unlocker and the key pair), the same envelopes and the same
// blob, byte for byte; and each opens what the other wrote.
#include "core/crypto/encoding.h"
#include "tests/core/crypto/vault_test_support.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace vd::crypto {
namespace {

using testing::Device;
using testing::SharedRecord;

// The same user id goes into the record built here, the record opened here, and the secrets file
// handed to the peer, so both sides derive and check keys under one id.
constexpr const char* kUser = "user-7";
// The passphrase carries non-ASCII UTF-8 bytes, so both sides must feed the same bytes into key
// derivation for the records to match.
constexpr const char* kPassphrase = "correct horse caf\xC3\xA9";
constexpr const char* kRpId = "localhost";
constexpr const char* kPasskeyCred = "cGFzc2tleS0x";
constexpr const char* kSignInCred = "c2lnbi1pbi0x";
constexpr const char* kNotebookKid = "nb:book-1";

// Starts Node on the peer script with the given arguments, reads one JSON line within 60 seconds,
// then waits up to 10 seconds for exit; a missing line or a nonzero exit throws, so a broken peer
// fails the suite setup instead of yielding half-parsed output.
json runPeer(const std::vector<std::string>& args) {
  std::vector<std::string> all{std::string(VERDALIS_SOURCE_DIR) + "/tests/core/crypto/vault_peer.mjs"};
  all.insert(all.end(), args.begin(), args.end());
  auto peer = vd::test::Subprocess::start(NODE_PROGRAM, all);
  const auto line = peer.readLine(std::chrono::seconds(60));
  const auto status = peer.wait(std::chrono::seconds(10));
  if (!line || status != 0) throw std::runtime_error("the WebCrypto vault peer failed");
  return json::parse(*line);
}

SecretBytes secretOf(const json& keyText) { return b64urlDecodeSecret(keyText.get<std::string>()).value(); }

Result<void> unlockWithPassphrase(Device& d) { return d.unlockWithPassphrase(kPassphrase); }

// What the vault built on this side, and the master key it holds.
struct Built {
  json record;
  json envelopes;
  std::string blob;
  std::string master;
};

// Every random draw comes from one FixedRandom stream seeded with 11, so the steps below must run
// in the same order as the peer's build; reordering setup, recovery, passkeys, key pair or sealing
// would shift the stream and change every later byte.
Built buildHere(const json& peer) {
  const json& inputs = peer["inputs"];
  const json keys = inputs["keys"];
  testing::FixedRandom random(11);
  testing::SeededSession session;
  auto shared = std::make_shared<SharedRecord>();
  Device::Options options;
  options.userId = kUser;
  options.random = &random;
  options.session = &session;
  // The key pair comes from the peer's inputs rather than the random stream, so the record's key
  // pair matches without both sides having to generate keys identically.
  options.makeKeyPair = [keys]() -> Result<UserKeyPair> {
    return UserKeyPair{{{"p256", keys["p256Pub"]}, {"x25519", keys["x25519Pub"]}}, secretOf(keys["p256Priv"]),
                       secretOf(keys["x25519Priv"])};
  };
  Device d(shared, options);
  // read needs a value to return, hence the dummy 0; it runs setWebAuthn on the engine thread
  // before any passkey step.
  d.read([](Vault& v) {
    v.setWebAuthn({true, kRpId, {kRpId}});
    return 0;
  });

  EXPECT_TRUE(d.setupPassphrase(kPassphrase).ok());
  // The recovery code is drawn from the fixed stream, so it must equal the code the peer drew at
  // the same point.
  EXPECT_EQ(d.setRecovery().value(), inputs["recoveryCode"]);
  // The PRF output sits behind a shared_ptr so the std::function can hold it while the vault gets
  // its own clone.
  const auto passkeyPrf = std::make_shared<SecretBytes>(secretOf(inputs["passkeyPrf"]));
  EXPECT_TRUE(d.call([passkeyPrf](Vault& v, Vault::Done done) {
                 auto creation = v.passkeyCreation("");
                 v.addPasskey({creation->ticket, kPasskeyCred, passkeyPrf->clone(), "This device"}, done);
               }).ok());
  // The sign-in page left a hand-off for a passkey the vault does not know yet: the next unlock
  // adds it.
  d.lock();
  session.handoff = SignInHandoff{kSignInCred, kRpId, secretOf(inputs["signInPrf"])};
  // settle re-runs init, so the vault picks up the session's hand-off before the passphrase
  // unlock.
  d.settle();
  EXPECT_TRUE(unlockWithPassphrase(d).ok());
  // The hand-off passkey is added after the unlock answer arrives, so this polls up to 300 × 10 ms
  // = 3 s until passphrase, recovery and both passkeys are in the record.
  for (int i = 0; i < 300 && d.snapshot()["unlockers"].size() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // ensureKeypair calls makeKeyPair and writes the key pair into the record as "kp".
  EXPECT_TRUE(d.run<Result<const UserKeyPair*>>(
                   [](Vault& v, std::function<void(Result<const UserKeyPair*>)> done) { v.ensureKeypair(done); })
                  .ok());

  Built out;
  const json body = inputs["body"];
  // One envelope is sealed under the plain "note" kid and one under the notebook kid, so both
  // kinds of key are compared with the peer.
  out.envelopes = d.read([&](Vault& v) {
    return json{{"note", v.seal("n-1", "note", {"A locked note", body}).value()},
                {"notebook", v.seal("n-2", kNotebookKid, {"In an encrypted notebook", body}).value()}};
  });
  const Bytes content = b64urlDecode(inputs["blobContent"].get<std::string>()).value();
  out.blob = d.read([&](Vault& v) { return b64urlEncode(v.sealBytes("a-1", "note", "image/png", content).value()); });
  // The master is exported as base64url so each unlock path, here and in the peer, can be compared
  // against this one string.
  out.master = d.read([](Vault& v) { return b64urlEncode(v.copyMaster().value().view()); });
  {
    // The backend writes the record from the engine thread, so it is copied under the shared
    // mutex.
    std::lock_guard lock(shared->mu);
    out.record = shared->data;
  }
  return out;
}

class VaultWebCrypto : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Both sides are built once per suite and kept in heap statics, because the three tests only
    // compare against them; teardown frees both.
    peer_ = new json(runPeer({"build"}));
    built_ = new Built(buildHere(*peer_));
  }
  static void TearDownTestSuite() {
    delete peer_;
    delete built_;
  }
  static const json& peer() { return *peer_; }
  static const Built& built() { return *built_; }
  static inline json* peer_ = nullptr;
  static inline Built* built_ = nullptr;
};

TEST_F(VaultWebCrypto, BothSidesWriteTheSameRecordEnvelopesAndBlob) {
  // Canonical JSON: keys sorted at every level on both sides.
  EXPECT_EQ(built().record.dump(), peer()["record"].dump());
  std::vector<std::string> kinds;
  // Unlockers without a label contribute an empty one, so the passphrase shows as "passphrase/";
  // the expected list also fixes their order.
  for (const auto& u : built().record["unlockers"]) kinds.push_back(u["kind"].get<std::string>() + "/" + u.value("label", ""));
  EXPECT_EQ(kinds, (std::vector<std::string>{"passphrase/", "recovery/", "passkey/This device", "passkey/Sign-in passkey"}));
  EXPECT_TRUE(built().record.contains("kp"));
  EXPECT_EQ(built().envelopes.dump(), peer()["envelopes"].dump());
  EXPECT_EQ(built().blob, peer()["blob"]);
}

TEST_F(VaultWebCrypto, ThisVaultOpensWhatThePageWroteWithEveryUnlocker) {
  const json& inputs = peer()["inputs"];
  auto shared = std::make_shared<SharedRecord>();
  shared->data = peer()["record"];
  // Revision 1 matches a record that has been saved once, so any save from this device passes the
  // backend's revision check.
  shared->rev = 1;
  testing::SeededSession session;
  Device::Options options;
  options.userId = kUser;
  options.session = &session;
  Device d(shared, options);
  d.read([](Vault& v) {
    v.setWebAuthn({true, kRpId, {kRpId}});
    return 0;
  });
  const auto prf = [&](const char* name) { return std::make_shared<SecretBytes>(secretOf(inputs[name])); };
  struct Way {
    const char* name;
    std::function<Result<void>()> unlock;
  };
  const std::vector<Way> ways = {
      {"passphrase", [&] { return unlockWithPassphrase(d); }},
      {"recovery code",
       [&] {
         const std::string code = inputs["recoveryCode"];
         return d.call([code](Vault& v, Vault::Done done) { v.unlockWithRecovery(code, done); });
       }},
      {"passkey",
       [&] {
         auto key = prf("passkeyPrf");
         return d.call([key](Vault& v, Vault::Done done) { v.unlockWithPasskey({"", kPasskeyCred, key->clone()}, done); });
       }},
      {"sign-in hand-off",
       [&] {
         // Unlocking from a hand-off happens inside init, so this path's success is read from the
         // status after settle, not from an unlock answer.
         session.handoff = SignInHandoff{kSignInCred, kRpId, secretOf(inputs["signInPrf"])};
         d.settle();
         return d.status() == VaultStatus::Unlocked ? okResult() : Result<void>(Error::make("locked", "still locked"));
       }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    // Each way starts from a locked vault, so every unlock path must reproduce the same master on
    // its own.
    d.lock();
    ASSERT_TRUE(way.unlock().ok());
    EXPECT_EQ(d.read([](Vault& v) { return b64urlEncode(v.copyMaster().value().view()); }), built().master);
  }
  EXPECT_EQ(d.read([](Vault& v) { return v.keypair()->pub; }),
            json({{"p256", inputs["keys"]["p256Pub"]}, {"x25519", inputs["keys"]["x25519Pub"]}}));
  const json opened = d.read([&](Vault& v) {
    json out;
    for (const auto& [name, id] : {std::pair{"note", "n-1"}, std::pair{"notebook", "n-2"}}) {
      auto note = v.open(id, peer()["envelopes"][name]);
      // A note that fails to open becomes JSON null, so the comparisons below show which envelope
      // failed.
      out[name] = note ? json{{"title", note->title}, {"body", note->body}} : json(nullptr);
    }
    return out;
  });
  EXPECT_EQ(opened["note"], json({{"title", "A locked note"}, {"body", inputs["body"]}}));
  EXPECT_EQ(opened["notebook"], json({{"title", "In an encrypted notebook"}, {"body", inputs["body"]}}));
  const Bytes blob = b64urlDecode(peer()["blob"].get<std::string>()).value();
  const auto content = d.read([&](Vault& v) {
    auto o = v.openBytes("a-1", blob);
    return o ? o->mime + "|" + b64urlEncode(o->content) : std::string();
  });
  EXPECT_EQ(content, "image/png|" + inputs["blobContent"].get<std::string>());
}

TEST_F(VaultWebCrypto, ThePageOpensWhatThisVaultWrote) {
  const json& inputs = peer()["inputs"];
  vd::test::TempDir dir;
  const auto file = dir / "from-core.json";
  // The secrets file gives the peer every input it needs to try all four unlockers and to open
  // both notes by id.
  std::ofstream(file) << json{{"record", built().record},
                              {"envelopes", built().envelopes},
                              {"blob", built().blob},
                              {"secrets",
                               {{"userId", kUser},
                                {"passphrase", kPassphrase},
                                {"recoveryCode", inputs["recoveryCode"]},
                                {"passkeyPrf", inputs["passkeyPrf"]},
                                {"signInPrf", inputs["signInPrf"]},
                                {"signInCredId", kSignInCred},
                                {"noteIds", {{"note", "n-1"}, {"notebook", "n-2"}}}}}}
                             .dump();
  const json answer = runPeer({"open", file.string()});
  // The peer reports one master per unlocker, and all four must equal the master held here.
  ASSERT_EQ(answer["masters"].size(), 4u);
  for (const auto& m : answer["masters"]) EXPECT_EQ(m["master"], built().master) << m["kind"];
  // The peer returns the private keys it decrypted from "kp", so a match shows the key pair was
  // sealed under the shared master.
  EXPECT_EQ(answer["kp"], json({{"p256", inputs["keys"]["p256Priv"]}, {"x25519", inputs["keys"]["x25519Priv"]}}));
  EXPECT_EQ(answer["opened"]["note"], json({{"title", "A locked note"}, {"body", inputs["body"]}}));
  EXPECT_EQ(answer["opened"]["notebook"]["title"], "In an encrypted notebook");
  EXPECT_EQ(answer["blob"], json({{"mime", "image/png"}, {"content", inputs["blobContent"]}}));
}

}  // namespace
}  // namespace vd::crypto
