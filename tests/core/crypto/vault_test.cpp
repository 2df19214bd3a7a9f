// The vault against a record kept with the backend's revision rule: set-up, every way to
// unlock, changing unlockers, conflicts between devices, the offline start, the sign-in
// hand-off, hostile records and the personal layer.
#include "core/crypto/encoding.h"
#include "core/crypto/kdf.h"
#include "core/crypto/recovery_code.h"
#include "core/crypto/sealed_values.h"
#include "tests/core/crypto/vault_test_support.h"

#include <gtest/gtest.h>

namespace vd::crypto {
namespace {

using testing::codeOf;
using testing::Device;
using testing::SharedRecord;

// Twenty-one characters, above the eight-unit minimum that set-up enforces.
constexpr const char* kPass = "correct horse battery";

// Each test gets its own record, and devices built on the same pointer share it; that is how
// conflicts between devices are staged.
std::shared_ptr<SharedRecord> fresh() { return std::make_shared<SharedRecord>(); }

// Devices made with these options see the given store's sign-in hand-off and kept session key.
Device::Options withSession(VaultSessionStore* session) {
  Device::Options options;
  options.session = session;
  return options;
}

// The value is the same in every byte, so a different fill or length gives a different secret.
SecretBytes bytesOf(std::size_t n, std::uint8_t fill) {
  SecretBytes out(n);
  std::fill(out.data(), out.data() + n, fill);
  return out;
}

// A passkey ceremony as the page runs it: the inputs, then an authenticator whose PRF answers
// with `prf` (nothing: no PRF support).
Result<void> addPasskey(Device& d, const std::string& rpId, const std::string& credId, std::optional<SecretBytes> prf,
                        bool setup = false) {
  // The optional secret moves into a shared pointer so the copied lambda can still reach it; each
  // run of the lambda clones it rather than moving it.
  auto prfShared = std::make_shared<std::optional<SecretBytes>>(std::move(prf));
  return d.call([=](Vault& v, Vault::Done done) {
    auto creation = v.passkeyCreation(rpId);
    // The ticket from passkeyCreation travels back inside PasskeyCreated; a refusal at creation is
    // passed straight to done.
    if (!creation.ok()) return done(creation.takeError());
    PasskeyCreated created{creation->ticket, credId,
                           *prfShared ? std::optional<SecretBytes>((*prfShared)->clone()) : std::nullopt, "This device"};
    // With setup, the passkey becomes the only unlocker of a new vault, with no passphrase and
    // without forcing over an existing record.
    if (setup) {
      v.setup({.passphrase = std::nullopt, .passkey = std::move(created), .force = false}, done);
    } else {
      v.addPasskey(std::move(created), done);
    }
  });
}

Result<void> unlockWithPasskey(Device& d, const std::string& credId, const SecretBytes& prf, const std::string& rpId = "") {
  // The PRF output is cloned into shared storage and cloned again inside the lambda, so the
  // caller's secret is never moved.
  auto copy = std::make_shared<SecretBytes>(prf.clone());
  return d.call([=](Vault& v, Vault::Done done) { v.unlockWithPasskey({rpId, credId, copy->clone()}, done); });
}

void allowPasskeys(Device& d, std::vector<std::string> rpIds) {
  d.read([&](Vault& v) {
    // Turns WebAuthn on, with the first id as this page's relying party and the whole list as
    // allowed; rpIds must not be empty.
    v.setWebAuthn({true, rpIds.front(), rpIds});
    return 0;
  });
}

TEST(Vault, SetsUpWithAPassphraseUnlocksAgainAndRefusesASecondSetUpUnlessForced) {
  auto shared = fresh();
  Device d(shared);
  EXPECT_EQ(d.status(), VaultStatus::None);
  ASSERT_TRUE(d.setupPassphrase(kPass).ok());
  EXPECT_EQ(d.status(), VaultStatus::Unlocked);
  const json record = shared->data;
  // A fresh passphrase record is version 1, with one passphrase unlocker of 1000 rounds and a
  // 16-byte salt; the recovery flags and the key pair appear only once they are made.
  EXPECT_EQ(record["v"], 1);
  ASSERT_EQ(record["unlockers"].size(), 1u);
  const json& u = record["unlockers"][0];
  EXPECT_EQ(u["kind"], "passphrase");
  EXPECT_EQ(u["iter"], 1000);
  EXPECT_EQ(b64urlDecode(u["salt"].get<std::string>())->size(), 16u);
  for (const char* absent : {"rc_ok", "rc_ever", "kp"}) EXPECT_FALSE(record.contains(absent)) << absent;
  // The device cache holds what was saved, with its revision.
  EXPECT_EQ(json::parse(d.storage.values.at("vn-vault-cache:user-1")), json({{"data", record}, {"rev", 1}}));

  d.lock();
  EXPECT_EQ(d.status(), VaultStatus::Locked);
  // A wrong passphrase reports wrong and leaves the vault locked.
  EXPECT_EQ(codeOf(d.unlockWithPassphrase("wrong horse battery")), "wrong");
  EXPECT_EQ(d.status(), VaultStatus::Locked);
  ASSERT_TRUE(d.unlockWithPassphrase(kPass).ok());

  // A second set-up over an existing vault is refused with exists. Forcing it makes a new vault id
  // and a single new unlocker, so the old passphrase no longer opens.
  EXPECT_EQ(codeOf(d.setupPassphrase("another passphrase")), "exists");
  const std::string oldVid = record["vid"];
  ASSERT_TRUE(d.setupPassphrase("another passphrase", true).ok());
  EXPECT_NE(shared->data["vid"], oldVid);
  EXPECT_EQ(shared->data["unlockers"].size(), 1u);
  d.lock();
  EXPECT_EQ(codeOf(d.unlockWithPassphrase(kPass)), "wrong");
  EXPECT_TRUE(d.unlockWithPassphrase("another passphrase").ok());
}

TEST(Vault, RefusesWeakPassphrasesAndSetUpWhereTheBackendHasNoVaults) {
  auto shared = fresh();
  Device d(shared);
  // Eight UTF-16 units are enough, seven are not, whatever their bytes.
  EXPECT_EQ(codeOf(d.setupPassphrase("seven77")), "weak");
  EXPECT_EQ(codeOf(d.setupPassphrase("\xF0\x9F\x94\x91\xF0\x9F\x94\x91\xF0\x9F\x94\x91x")), "weak");
  // Weak passphrases are refused before anything is saved.
  EXPECT_EQ(shared->saves, 0);
  EXPECT_TRUE(d.setupPassphrase("\xF0\x9F\x94\x91\xF0\x9F\x94\x91\xF0\x9F\x94\x91\xF0\x9F\x94\x91").ok());

  auto none = fresh();
  // A backend without the vault call reports missing; the device then shows Missing and refuses
  // set-up with the same code.
  none->failLoad = Error::make("missing", "get_my_vault is missing");
  Device m(none);
  EXPECT_EQ(m.status(), VaultStatus::Missing);
  EXPECT_EQ(codeOf(m.setupPassphrase(kPass)), "missing");
}

TEST(Vault, ChangesUnlockersAndKeepsAtLeastOne) {
  auto shared = fresh();
  Device d(shared);
  ASSERT_TRUE(d.setupPassphrase(kPass).ok());
  const json before = shared->data;
  const std::string onlyId = before["unlockers"][0]["id"];
  // Removing the only unlocker is refused with last, and the record stays identical.
  EXPECT_EQ(codeOf(d.call([&](Vault& v, Vault::Done done) { v.removeUnlocker(onlyId, done); })), "last");
  EXPECT_EQ(shared->data, before);

  // A new passphrase replaces the old one.
  ASSERT_TRUE(d.call([](Vault& v, Vault::Done done) { v.setPassphrase("a second passphrase", done); }).ok());
  // setPassphrase replaces the existing passphrase unlocker rather than adding a second one.
  ASSERT_EQ(shared->data["unlockers"].size(), 1u);
  d.lock();
  EXPECT_EQ(codeOf(d.unlockWithPassphrase(kPass)), "wrong");
  ASSERT_TRUE(d.unlockWithPassphrase("a second passphrase").ok());

  // With a recovery code beside it, the passphrase can go; then the code is the last one.
  const std::string code = d.setRecovery().value();
  // After setRecovery the passphrase is still at index 0; once it is removed, the recovery
  // unlocker takes index 0 and is the last one.
  const std::string passId = shared->data["unlockers"][0]["id"];
  ASSERT_TRUE(d.call([&](Vault& v, Vault::Done done) { v.removeUnlocker(passId, done); }).ok());
  const std::string codeId = shared->data["unlockers"][0]["id"];
  EXPECT_EQ(codeOf(d.call([&](Vault& v, Vault::Done done) { v.removeUnlocker(codeId, done); })), "last");
  d.lock();
  EXPECT_TRUE(d.call([&](Vault& v, Vault::Done done) { v.unlockWithRecovery(code, done); }).ok());
}

TEST(Vault, OnlyTheLatestRecoveryCodeUnlocksAndConfirmationIsRemembered) {
  auto shared = fresh();
  Device d(shared);
  ASSERT_TRUE(d.setupPassphrase(kPass).ok());
  const std::string first = d.setRecovery().value();
  const std::string second = d.setRecovery().value();
  EXPECT_NE(first, second);
  // Two unconfirmed codes leave both flags false: rc_ever stays false until some code has been
  // confirmed.
  EXPECT_EQ(shared->data["rc_ok"], false);
  EXPECT_EQ(shared->data["rc_ever"], false);
  EXPECT_FALSE(d.snapshot()["recoveryEver"].get<bool>());

  d.lock();
  const auto unlockWith = [&](std::string text) {
    return d.call([text](Vault& v, Vault::Done done) { v.unlockWithRecovery(text, done); });
  };
  // A replaced code is wrong, and text that is not a code also gives wrong rather than a separate
  // error.
  EXPECT_EQ(codeOf(unlockWith(first)), "wrong");
  EXPECT_EQ(codeOf(unlockWith("not a code")), "wrong");
  // Typed loosely: lower case, spaces for dashes.
  std::string loose = second;
  for (char& c : loose) c = c == '-' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_TRUE(unlockWith(loose).ok());

  ASSERT_TRUE(d.call([](Vault& v, Vault::Done done) { v.confirmRecovery(done); }).ok());
  EXPECT_EQ(shared->data["rc_ok"], true);
  // The save count lets the test see that a repeated confirmation writes nothing.
  const int saves = shared->saves;
  ASSERT_TRUE(d.call([](Vault& v, Vault::Done done) { v.confirmRecovery(done); }).ok());
  EXPECT_EQ(shared->saves, saves);  // already confirmed: nothing saved
  EXPECT_TRUE(d.snapshot()["recoveryConfirmed"].get<bool>());

  ASSERT_TRUE(d.setRecovery().ok());
  // A new code clears rc_ok but keeps rc_ever, so the snapshot can tell a re-issued code from a
  // first code that was never confirmed.
  EXPECT_EQ(shared->data["rc_ok"], false);
  EXPECT_EQ(shared->data["rc_ever"], true);
  EXPECT_TRUE(d.snapshot()["recoveryEver"].get<bool>());
  EXPECT_FALSE(d.snapshot()["recoveryConfirmed"].get<bool>());
}

TEST(Vault, PasskeysUnlockOnlyWithTheirOwnRelyingPartyAndAFullPrfOutput) {
  auto shared = fresh();
  Device d(shared);
  // Without WebAuthn settings, passkeys are refused with no_webauthn. Once passkeys are allowed,
  // an authenticator giving no PRF output, or only 16 bytes, is refused with no_prf; a full 32
  // bytes is needed.
  EXPECT_EQ(codeOf(addPasskey(d, "", "Y3JlZA", bytesOf(32, 1), true)), "no_webauthn");
  allowPasskeys(d, {"notes.example"});
  EXPECT_EQ(codeOf(addPasskey(d, "", "Y3JlZA", std::nullopt, true)), "no_prf");
  EXPECT_EQ(codeOf(addPasskey(d, "", "Y3JlZA", bytesOf(16, 1), true)), "no_prf");
  ASSERT_TRUE(addPasskey(d, "", "Y3JlZA", bytesOf(32, 1), true).ok());
  const json& u = shared->data["unlockers"][0];
  EXPECT_EQ(u["kind"], "passkey");
  // The unlocker takes its relying party from the WebAuthn settings, its label from the ceremony,
  // and gets a 32-byte salt.
  EXPECT_EQ(u["rpId"], "notes.example");
  EXPECT_EQ(u["label"], "This device");
  EXPECT_EQ(b64urlDecode(u["salt"].get<std::string>())->size(), 32u);
  // The same authenticator again is refused; a second one is added.
  EXPECT_EQ(codeOf(addPasskey(d, "", "Y3JlZA", bytesOf(32, 1))), "exists");
  ASSERT_TRUE(addPasskey(d, "", "b3RoZXI", bytesOf(32, 2)).ok());
  d.lock();

  const auto request = d.read([](Vault& v) { return std::make_shared<Result<PasskeyRequest>>(v.passkeyRequest("")); });
  ASSERT_TRUE(request->ok());
  // The request names the configured relying party and offers both credentials.
  EXPECT_EQ((*request)->rpId, "notes.example");
  EXPECT_EQ((*request)->creds.size(), 2u);

  struct Case {
    const char* name;
    std::string credId;
    SecretBytes prf;
    const char* code;
  };
  std::vector<Case> cases;
  // An unknown credential and a short PRF output give no_prf, and a full output from the wrong
  // authenticator gives wrong; none of them unlocks.
  cases.push_back({"not a candidate", "bm9wZQ", bytesOf(32, 1), "no_prf"});
  cases.push_back({"short PRF output", "Y3JlZA", bytesOf(31, 1), "no_prf"});
  cases.push_back({"the other passkey's output", "Y3JlZA", bytesOf(32, 2), "wrong"});
  for (const auto& c : cases) {
    EXPECT_EQ(codeOf(unlockWithPasskey(d, c.credId, c.prf)), c.code) << c.name;
    EXPECT_EQ(d.status(), VaultStatus::Locked) << c.name;
  }
  EXPECT_TRUE(unlockWithPasskey(d, "b3RoZXI", bytesOf(32, 2)).ok());

  // Another page whose passkeys belong elsewhere.
  Device elsewhere(shared);
  // A second device whose page allows only localhost cannot use passkeys made for notes.example;
  // its snapshot reports none here and names the other relying party.
  allowPasskeys(elsewhere, {"localhost"});
  EXPECT_EQ(codeOf(unlockWithPasskey(elsewhere, "Y3JlZA", bytesOf(32, 1))), "no_passkey_here");
  const json snap = elsewhere.snapshot();
  EXPECT_FALSE(snap["passkeyHere"].get<bool>());
  EXPECT_EQ(snap["passkeyElsewhere"], json::array({"notes.example"}));
}

TEST(Vault, AMasterKeyMustBeThirtyTwoBytesAndOpenTheKeyPair) {
  auto shared = fresh();
  Device d(shared);
  ASSERT_TRUE(d.setupPassphrase(kPass).ok());
  const auto pair = d.run<Result<const UserKeyPair*>>(
      [](Vault& v, std::function<void(Result<const UserKeyPair*>)> done) { v.ensureKeypair(done); });
  ASSERT_TRUE(pair.ok());
  ASSERT_TRUE(shared->data.contains("kp"));
  // As unpadded base64url, 65 bytes make 21 full three-byte groups (84 characters) plus 2 bytes (3
  // characters), 87 in all.
  EXPECT_EQ(shared->data["kp"]["pub"]["p256"].get<std::string>().size(), 87u);  // 65 bytes of key text
  // The master is copied while unlocked so that it can be handed back after the lock.
  const auto master = d.read([](Vault& v) { return std::make_shared<SecretBytes>(v.copyMaster().value()); });
  d.lock();

  const auto withMaster = [&](SecretBytes key) {
    auto held = std::make_shared<SecretBytes>(std::move(key));
    return d.call([held](Vault& v, Vault::Done done) { v.unlockWithMaster(std::move(*held), done); });
  };
  // A 31-byte key is refused, and a 32-byte key that does not open the stored key pair is wrong
  // too; both leave the vault locked.
  EXPECT_EQ(codeOf(withMaster(bytesOf(31, 7))), "wrong");
  EXPECT_EQ(codeOf(withMaster(bytesOf(32, 7))), "wrong");
  EXPECT_EQ(d.status(), VaultStatus::Locked);
  ASSERT_TRUE(withMaster(master->clone()).ok());
  EXPECT_TRUE(d.snapshot()["hasKeypair"].get<bool>());
  // The pair opened at unlock is the one that was made.
  const auto opened = d.read([](Vault& v) { return v.keypair()->pub; });
  EXPECT_EQ(opened, shared->data["kp"]["pub"]);
}

TEST(Vault, StartsOfflineFromTheDeviceCacheOrReportsAnError) {
  auto shared = fresh();
  testing::MapStorage cache;
  {
    Device d(shared);
    ASSERT_TRUE(d.setupPassphrase(kPass).ok());
    cache = d.storage;
  }
  shared->failLoad = Error::make("network", "could not connect");
  Device offline(shared);
  // With the backend unreachable, the device starts in Error. Given the earlier cache, settle
  // falls back to it and reaches Locked, and the cached unlocker still opens.
  EXPECT_EQ(offline.status(), VaultStatus::Error);
  offline.storage = cache;
  EXPECT_EQ(offline.settle(), VaultStatus::Locked);
  EXPECT_TRUE(offline.unlockWithPassphrase(kPass).ok());
  // A cache that is not a record is not used.
  Device broken(shared);
  // Unlockers that are not a list make the cached record unusable, so the device stays in Error.
  broken.storage.values["vn-vault-cache:user-1"] = R"({"data":{"v":1,"unlockers":"x"},"rev":1})";
  EXPECT_EQ(broken.settle(), VaultStatus::Error);
}

TEST(Vault, ASaveThatLostTheRaceReloadsSoTheRetryKeepsBothChanges) {
  auto shared = fresh();
  Device a(shared);
  ASSERT_TRUE(a.setupPassphrase(kPass).ok());
  Device b(shared);
  ASSERT_TRUE(b.unlockWithPassphrase(kPass).ok());
  ASSERT_TRUE(a.setRecovery().ok());
  const auto set = [](Device& d) { return d.call([](Vault& v, Vault::Done done) { v.setPassphrase("b's new passphrase", done); }); };
  // b still holds the record from before a's recovery code, so its first save loses the revision
  // race and reports conflict. That failure reloads the record, so the plain retry succeeds.
  EXPECT_EQ(codeOf(set(b)), "conflict");
  ASSERT_TRUE(set(b).ok());
  std::vector<std::string> kinds;
  for (const auto& u : shared->data["unlockers"]) kinds.push_back(u["kind"]);
  // Both changes survive: a's recovery unlocker, and b's replacement passphrase placed after it.
  EXPECT_EQ(kinds, (std::vector<std::string>{"recovery", "passphrase"}));
}

TEST(Vault, AFailedSaveLeavesRecordAndCacheAsTheyWere) {
  auto shared = fresh();
  Device d(shared);
  ASSERT_TRUE(d.setupPassphrase(kPass).ok());
  const json before = d.snapshot();
  const auto cacheBefore = d.storage.values;
  // With saves failing, both changes report network, and neither the vault's view nor the device
  // cache moves; the old passphrase still unlocks.
  shared->failSave = Error::make("network", "could not connect");
  EXPECT_EQ(d.setRecovery().error().code, "network");
  EXPECT_EQ(codeOf(d.call([](Vault& v, Vault::Done done) { v.setPassphrase("yet another one", done); })), "network");
  EXPECT_EQ(d.snapshot(), before);
  EXPECT_EQ(d.storage.values, cacheBefore);
  d.lock();
  EXPECT_TRUE(d.unlockWithPassphrase(kPass).ok());
}

// Records from a server, a cache or another version: whatever is wrong in one unlocker makes
// that unlocker unusable; a record without the basic shape does not count as loaded.
TEST(Vault, HostileRecordsDisableTheirUnlockersOrDoNotLoad) {
  auto shared = fresh();
  {
    Device d(shared);
    ASSERT_TRUE(d.setupPassphrase(kPass).ok());
    ASSERT_TRUE(d.setRecovery().ok());
  }
  const json good = shared->data;
  const json goodPass = good["unlockers"][0];
  struct Case {
    const char* name;
    std::function<void(json&)> spoil;
  };
  // Each case spoils only the passphrase unlocker. Rounds must be a whole number from 1 to ten
  // million, the salt 16 bytes and the iv 12, the kind a known string, and id and ct present;
  // otherwise that unlocker is dropped while the record still loads Locked.
  const std::vector<Case> unlockerCases = {
      {"iter zero", [](json& u) { u["iter"] = 0; }},
      {"iter above ten million", [](json& u) { u["iter"] = 10'000'001; }},
      {"iter not whole", [](json& u) { u["iter"] = 1000.5; }},
      {"iter as text", [](json& u) { u["iter"] = "1000"; }},
      {"unknown kind", [](json& u) { u["kind"] = "password"; }},
      {"kind of the wrong type", [](json& u) { u["kind"] = 1; }},
      {"salt of 15 bytes", [](json& u) { u["salt"] = b64urlEncode(Bytes(15, 1)); }},
      {"salt not key text", [](json& u) { u["salt"] = "!!!!"; }},
      {"iv of 11 bytes", [](json& u) { u["iv"] = b64urlEncode(Bytes(11, 1)); }},
      {"ct missing", [](json& u) { u.erase("ct"); }},
      {"no id", [](json& u) { u.erase("id"); }},
      {"not an object", [](json& u) { u = json::array(); }},
  };
  for (const auto& c : unlockerCases) {
    SCOPED_TRACE(c.name);
    json spoiled = good;
    c.spoil(spoiled["unlockers"][0]);
    shared->data = spoiled;
    Device d(shared);
    EXPECT_EQ(d.status(), VaultStatus::Locked);
    EXPECT_EQ(codeOf(d.unlockWithPassphrase(kPass)), "wrong");
    EXPECT_EQ(d.snapshot()["unlockers"].size(), 1u);  // the recovery code is still listed
  }
  // Breaking the record itself leaves the device in Error, and set-up then reports conflict
  // instead of writing over what the backend holds.
  const std::vector<Case> recordCases = {
      {"not an object", [](json& r) { r = "vault"; }},
      {"version 2", [](json& r) { r["v"] = 2; }},
      {"no vault id", [](json& r) { r.erase("vid"); }},
      {"unlockers not a list", [](json& r) { r["unlockers"] = json::object(); }},
      {"key pair of the wrong shape", [](json& r) { r["kp"] = "x"; }},
  };
  for (const auto& c : recordCases) {
    SCOPED_TRACE(c.name);
    json spoiled = good;
    c.spoil(spoiled);
    shared->data = spoiled;
    Device d(shared);
    EXPECT_EQ(d.status(), VaultStatus::Error);
    EXPECT_EQ(codeOf(d.setupPassphrase(kPass)), "conflict");  // never saved over
  }
  shared->data = good;
  Device d(shared);
  EXPECT_TRUE(d.unlockWithPassphrase(kPass).ok());
  // Unlocking the restored record does not rewrite its passphrase unlocker.
  EXPECT_EQ(goodPass, shared->data["unlockers"][0]);

  // Older records wrote no count: they were all made with 600,000 rounds.
  json older = goodPass;
  older.erase("iter");
  EXPECT_EQ(readUnlocker(older)->iterations, 600000u);
}

TEST(Vault, ASignInHandoffAddsOneSignInPasskeyAndLaterUnlocksWithIt) {
  auto shared = fresh();
  testing::SeededSession session;
  const SecretBytes prf = bytesOf(32, 9);
  {
    Device d(shared);
    ASSERT_TRUE(d.setupPassphrase(kPass).ok());
  }
  // The session carries a credential id, relying party and PRF output from sign-in. The device
  // still starts Locked, because that credential is not yet an unlocker.
  session.handoff = SignInHandoff{"c2lnbmlu", "notes.example", prf.clone()};
  Device d(shared, withSession(&session));
  EXPECT_EQ(d.status(), VaultStatus::Locked);  // the credential is not an unlocker yet
  ASSERT_TRUE(d.unlockWithPassphrase(kPass).ok());
  // The hand-off is stored in the background after the unlock.
  for (int i = 0; i < 200 && d.snapshot()["unlockers"].size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(shared->data["unlockers"].size(), 2u);
  const json& signIn = shared->data["unlockers"][1];
  EXPECT_EQ(signIn["label"], "Sign-in passkey");
  EXPECT_EQ(signIn["credId"], "c2lnbmlu");
  // The sign-in unlocker uses the fixed signInSalt, and the hand-off is taken out of the session
  // once stored.
  EXPECT_EQ(signIn["salt"], b64urlEncode(signInSalt()));
  EXPECT_FALSE(session.handoff.has_value());

  // Later unlocks add nothing.
  d.lock();
  ASSERT_TRUE(d.unlockWithPassphrase(kPass).ok());
  EXPECT_EQ(shared->data["unlockers"].size(), 2u);

  // A new window with a fresh hand-off of that passkey comes up unlocked.
  d.lock();
  session.handoff = SignInHandoff{"c2lnbmlu", "notes.example", prf.clone()};
  Device next(shared, withSession(&session));
  // With the credential already an unlocker, a fresh hand-off unlocks at start, is consumed, and
  // adds no third unlocker.
  EXPECT_EQ(next.status(), VaultStatus::Unlocked);
  EXPECT_FALSE(session.handoff.has_value());
  EXPECT_EQ(shared->data["unlockers"].size(), 2u);
}

TEST(Vault, AKeptSessionKeyRestoresTheUnlockUnlessItBelongsToAnotherVault) {
  auto shared = fresh();
  testing::SeededSession session;
  {
    Device d(shared, withSession(&session));
    ASSERT_TRUE(d.setupPassphrase(kPass).ok());
    ASSERT_TRUE(d.run<Result<const UserKeyPair*>>(
                     [](Vault& v, std::function<void(Result<const UserKeyPair*>)> done) { v.ensureKeypair(done); })
                    .ok());
  }
  // After set-up and the key pair, the session holds a kept key that lets a new device start
  // Unlocked.
  ASSERT_TRUE(session.kept.has_value());
  Device restored(shared, withSession(&session));
  EXPECT_EQ(restored.status(), VaultStatus::Unlocked);
  // A 32-byte value that opens nothing leaves the device Locked and is cleared from the session.
  session.kept = bytesOf(32, 3);
  Device stale(shared, withSession(&session));
  EXPECT_EQ(stale.status(), VaultStatus::Locked);
  EXPECT_FALSE(session.kept.has_value());
}

TEST(Vault, ReloadingARecordSetUpAgainElsewhereLocksTheOldKeyAway) {
  auto shared = fresh();
  Device a(shared);
  ASSERT_TRUE(a.setupPassphrase(kPass).ok());
  Device b(shared);
  ASSERT_TRUE(b.unlockWithPassphrase(kPass).ok());
  ASSERT_TRUE(a.setupPassphrase("starting over now", true).ok());
  // b's next save conflicts and reloads: its key belongs to the replaced vault.
  EXPECT_EQ(codeOf(b.call([](Vault& v, Vault::Done done) { v.confirmRecovery(done); })), "conflict");
  // The reload sees a new vault, so b locks with reason remote; later calls report LOCKED, and
  // only the new passphrase opens.
  EXPECT_EQ(b.status(), VaultStatus::Locked);
  EXPECT_EQ(b.snapshot()["lockReason"], "remote");
  EXPECT_EQ(codeOf(b.call([](Vault& v, Vault::Done done) { v.setPassphrase("b keeps typing", done); })), "LOCKED");
  EXPECT_EQ(codeOf(b.unlockWithPassphrase(kPass)), "wrong");
  EXPECT_TRUE(b.unlockWithPassphrase("starting over now").ok());
}

// ---- the personal layer -------------------------------------------------------------------------

TEST(Vault, SealsNotesThatOnlyThisVaultOpens) {
  auto shared = fresh();
  Device d(shared);
  ASSERT_TRUE(d.setupPassphrase(kPass).ok());
  const json body = {{"type", "doc"}, {"content", json::array({{{"type", "paragraph"}}})}};
  // The envelope records format 1, the given key id, the author and this vault's id beside the
  // sealed pair.
  const json env = d.read([&](Vault& v) { return v.seal("n1", "nb:b1", {"Plans", body}).value(); });
  EXPECT_EQ(env["enc"], 1);
  EXPECT_EQ(env["kid"], "nb:b1");
  EXPECT_EQ(env["by"], "user-1");
  EXPECT_EQ(env["vid"], shared->data["vid"]);

  // openAs turns a failed open into null, so every case below is checked the same way.
  const auto openAs = [&](const std::string& noteId, const json& e) {
    return d.read([&](Vault& v) {
      auto opened = v.open(noteId, e);
      return opened ? json{{"title", opened->title}, {"body", opened->body}} : json(nullptr);
    });
  };
  EXPECT_EQ(openAs("n1", env), json({{"title", "Plans"}, {"body", body}}));

  // Seals this vault made, spoiled, and seals of the right key but not a note's content.
  const std::string vid = shared->data["vid"];
  // sealedPlain seals arbitrary JSON with the note key, derived from the master under
  // vn-e2e-v1:note, and the same context shape. These seals therefore pass authentication and can
  // fail only on the shape of the plaintext.
  const auto sealedPlain = [&](const json& plain) {
    return d.read([&](Vault& v) {
      const AesKey key = labelKey(v.copyMaster().value().view(), {}, "vn-e2e-v1:note").value();
      json pair = sealJson(key, "note|n1|note|" + vid, plain).value();
      return json{{"enc", 1}, {"v", 1}, {"kid", "note"}, {"by", "user-1"}, {"vid", vid}, {"iv", pair["iv"]}, {"ct", pair["ct"]}};
    });
  };
  struct Case {
    const char* name;
    std::string noteId;
    json envelope;
  };
  const auto with = [&](const char* key, json value) {
    json e = env;
    e[key] = std::move(value);
    return e;
  };
  // Every case must fail. A changed note id, author, vault id or key id no longer matches the
  // seal, and the last four are well-sealed plaintexts that are not a title string with a body.
  const std::vector<Case> cases = {
      {"another note's id", "n2", env},
      {"another author", "n1", with("by", "user-2")},
      {"another vault id", "n1", with("vid", "00000000-0000-4000-8000-000000000000")},
      {"another key id", "n1", with("kid", "note")},
      {"a flipped ciphertext", "n1", with("ct", "A" + env["ct"].get<std::string>().substr(1))},
      {"no iv", "n1", [&] { json e = env; e.erase("iv"); return e; }()},
      {"an array", "n1", json::array({env})},
      {"a plaintext that is a list", "n1", sealedPlain(json::array({"Plans"}))},
      {"a title that is a number", "n1", sealedPlain({{"title", 5}, {"body", nullptr}})},
      {"a body that is text", "n1", sealedPlain({{"title", "t"}, {"body", "text"}})},
      {"an extra field", "n1", sealedPlain({{"title", "t"}, {"body", nullptr}, {"x", 1}})},
  };
  for (const auto& c : cases) EXPECT_TRUE(openAs(c.noteId, c.envelope).is_null()) << c.name;
  // A missing title opens as an empty string.
  EXPECT_EQ(openAs("n1", sealedPlain({{"body", nullptr}})), json({{"title", ""}, {"body", nullptr}}));

  // Blobs carry the vault id as their scope.
  const Bytes blob = d.read([](Vault& v) { return v.sealBytes("a1", "note", "image/png", asBytes("PNG!")).value(); });
  const auto openBlobAs = [&](const std::string& att, const Bytes& bytes) {
    return d.read([&](Vault& v) {
      auto opened = v.openBytes(att, bytes);
      return opened ? opened->mime + ":" + std::string(asText(opened->content)) : std::string("nothing");
    });
  };
  EXPECT_EQ(openBlobAs("a1", blob), "image/png:PNG!");
  EXPECT_EQ(openBlobAs("a2", blob), "nothing");

  d.lock();
  // Once locked, nothing opens and seal reports LOCKED, yet canOpen still recognises the envelope
  // as this vault's.
  EXPECT_TRUE(openAs("n1", env).is_null());
  EXPECT_EQ(openBlobAs("a1", blob), "nothing");
  EXPECT_EQ(d.read([&](Vault& v) { return v.seal("n1", "note", {"t", nullptr}).error().code; }), "LOCKED");
  EXPECT_TRUE(d.read([&](Vault& v) { return v.canOpen(env); }));  // still this vault's, only locked
}

TEST(Vault, LockingWaitsForItsHooksButNoLongerThanASecondAndAHalf) {
  auto shared = fresh();
  Device d(shared);
  ASSERT_TRUE(d.setupPassphrase(kPass).ok());
  bool sawUnlocked = false;
  d.read([&](Vault& v) {
    // The first hook runs while the vault is still unlocked, sees reason manual and settles at
    // once.
    v.onBeforeLock([&v, &sawUnlocked](const std::string& reason, std::function<void()> settled) {
      sawUnlocked = v.unlocked() && reason == "manual";
      settled();
    });
    // A hook that never settles delays the lock only up to its limit.
    v.onBeforeLock([](const std::string&, std::function<void()>) {});
    return 0;
  });
  const auto started = std::chrono::steady_clock::now();
  d.lock();
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(sawUnlocked);
  // The hook that never settles holds the lock for its limit, so locking takes at least 1.4
  // seconds and then completes with reason manual.
  EXPECT_GE(took, std::chrono::milliseconds(1400));
  EXPECT_EQ(d.status(), VaultStatus::Locked);
  EXPECT_EQ(d.snapshot()["lockReason"], "manual");
  EXPECT_EQ(d.read([](Vault& v) { return v.copyMaster().error().code; }), "LOCKED");
}

}  // namespace
}  // namespace vd::crypto
