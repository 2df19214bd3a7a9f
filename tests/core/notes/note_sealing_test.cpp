// Personally locked notes on a real database file: what is stored is only ever an envelope,
// what a reader sees is opened while the vault is unlocked, and every write follows the rules
// for plain, own sealed and other users' sealed notes in plain, own and others' encrypted
// notebooks.
#include "core/crypto/envelope.h"
#include "core/notes/encrypted_notebooks.h"
#include "core/notes/note_sealing.h"
#include "core/notes/versions.h"
#include "core/store/merge_row.h"
#include "core/sync/sync_rows.h"
#include "tests/core/crypto/vault_test_support.h"
#include "tests/core/notes/repo_fixture.h"

#include <fstream>
#include <iterator>

namespace vd::notes::test {
namespace {

using crypto::Vault;
using crypto::testing::MapStorage;
using crypto::testing::MemoryBackend;
using crypto::testing::SharedRecord;

// Tests personal sealing against a real database file. Two vaults share one passphrase and one map
// storage: "user-1" (mine), the keyring of PersonalSealing, and "user-2" (other), used only to
// seal foreign notes. SetUp tells sealing about two encrypted notebooks, kMine owned by user-1 and
// kOthers owned by user-2; kPlainBook is left out, so it is plain. Tests write through the
// repository helpers, then compare stored rows, opened reads, summaries, lock states and the raw
// database bytes. All repository, vault and sealing calls are made on the engine through runSync,
// onEngine or await.
constexpr const char* kPassphrase = "correct horse battery";
const std::string kMine = "6f1c2a4e-0000-4000-8000-000000000001";
const std::string kOthers = "6f1c2a4e-0000-4000-8000-000000000002";
const std::string kPlainBook = "6f1c2a4e-0000-4000-8000-000000000003";

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty string, so a
// missing "-wal" file simply matches nothing.
std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class NoteSealingTest : public RepoFixture {
 protected:
  // The base SetUp must run first because the vaults and sealing are built on its engine, repo and
  // db. Both vault setups must answer "ok", or the test stops here.
  void SetUp() override {
    RepoFixture::SetUp();
    mine = makeVault("user-1");
    other = makeVault("user-2");
    ASSERT_EQ(call(*mine, [](Vault& v, Vault::Done d) { v.setup({kPassphrase, std::nullopt, false}, d); }), "ok");
    ASSERT_EQ(call(*other, [](Vault& v, Vault::Done d) { v.setup({kPassphrase, std::nullopt, false}, d); }), "ok");
    engine.runSync([&] {
      sealing = std::make_unique<PersonalSealing>(*repo, *db, engine);
      sealing->setKeyring(mine.get());
      sealing->setEncryptedNotebooks({{{"notebook_id", kMine}, {"owner_id", "user-1"}, {"created_at", "2025-01-01T00:00:00.000Z"}},
                                      {{"notebook_id", kOthers}, {"owner_id", "user-2"}, {"owner_email", "bo@example.com"}}});
    });
  }
  // Sealing is reset before the base fixture tears down, because it was built from *repo and *db
  // and has mine as its keyring. The vaults are released last, on the engine.
  void TearDown() override {
    engine.runSync([&] { sealing.reset(); });
    RepoFixture::TearDown();
    engine.runSync([&] {
      mine.reset();
      other.reset();
    });
  }

  // Each vault gets its own in-memory backend but shares the fixture's storage. The vault is
  // created on the engine; init is then awaited and its status ignored.
  std::unique_ptr<Vault> makeVault(const std::string& userId) {
    std::unique_ptr<Vault> vault;
    engine.runSync([&] {
      vault = std::make_unique<Vault>(crypto::VaultOptions{.userId = userId,
                                                           .userName = "",
                                                           .engine = &engine,
                                                           .clock = &clock,
                                                           .backend = std::make_shared<MemoryBackend>(engine, std::make_shared<SharedRecord>()),
                                                           .storage = &storage,
                                                           .session = nullptr,
                                                           .random = nullptr,
                                                           .iterations = 1000,
                                                           .makeKeyPair = {}});
    });
    await<crypto::VaultStatus>([&](auto done) { vault->init(done); });
    return vault;
  }
  // Reduces a Result<void> to "ok" or its error code, so assertions can compare plain strings.
  std::string call(Vault& vault, std::function<void(Vault&, Vault::Done)> op) {
    auto r = await<Result<void>>([&](auto done) { op(vault, done); });
    return r.ok() ? "ok" : r.error().code;
  }
  void lockVault() {
    // lock reports no result, so its callback is adapted to await<int>.
    await<int>([&](auto done) { mine->lock("manual", [done] { done(0); }); });
  }
  void unlockVault() {
    ASSERT_EQ(call(*mine, [](Vault& v, Vault::Done d) { v.unlockWithPassphrase(kPassphrase, d); }), "ok");
  }

  // A note sealed by the other user, stored as a sync run would store it.
  void putForeign(const std::string& id, const std::string& notebookId) {
    // Sealed with the other vault under kid "note", so this vault cannot open it and lockState
    // reports it as foreign.
    json envelope = onEngine([&] { return other->seal(id, "note", {"theirs", docOf({"their text"})}); }).value();
    putRaw("notes", {{"title", ""}, {"body", envelope}, {"body_text", ""}, {"notebook_id", notebookId}}, id);
    // The row was written past the repository, so a reload is needed before getNote, peekNote or
    // lockState see it.
    ASSERT_TRUE(onEngine([&] { return repo->reload({"notes"}); }).ok());
  }
  // Returns "" both for a plain body and for a missing row, which is how the cases write "not
  // sealed".
  std::string kidOf(const std::string& id) {
    const json body = stored("notes", id).value("body", json());
    return crypto::isEnvelopeV1(body) ? body.value("kid", "") : "";
  }
  json read(const std::string& id) {
    // A missing note reads as a null json.
    return onEngine([&] { return repo->getNote(id); }).value().value_or(json());
  }
  // Dereferences peekNote's result without a check, so the note must exist.
  const NoteSummary& summary(const std::string& id) {
    return *onEngine([&] { return repo->peekNote(id); });
  }
  std::string state(const std::string& id) {
    return onEngine([&] { return sealing->lockState(id); });
  }
  // The database file and its log, where nothing typed into a sealed note may ever appear.
  bool onDisk(const std::string& word) {
    // The write-ahead log is checked too, because recent writes may not have reached the main file
    // yet.
    const auto path = store::databasePath(dir.path(), store::LOCAL_DATABASE_NAME).value();
    return fileText(path).find(word) != std::string::npos || fileText(path.string() + "-wal").find(word) != std::string::npos;
  }
  // Formats an error as "code" or "code:reason", for example "LOCKED:foreign" or "LOCKED:locked".
  static std::string failure(const Result<json>& r) {
    if (r.ok()) return "ok";
    return r.error().code + (r.error().extra.contains("reason") ? ":" + r.error().extra["reason"].get<std::string>() : "");
  }

  MapStorage storage;
  std::unique_ptr<Vault> mine;
  std::unique_ptr<Vault> other;
  std::unique_ptr<PersonalSealing> sealing;
};

TEST_F(NoteSealingTest, WritesFollowTheNoteTheNotebookAndWhoSealedIt) {
  enum class Start { Plain, Sealed, Foreign };
  struct Case {
    Start start;
    json patch;
    std::string result;  // "ok" or the error
    std::string kid;     // the seal afterwards ("" plain)
  };
  // A few things decide each expected kid. Joining kMine rekeys the note to "nb:<id>". Joining
  // kPlainBook keeps whatever seal the note had. Joining kOthers is refused. A foreign note can
  // only be pinned or moved to a plain notebook; edits, lock changes and moves into kMine are
  // refused, and its kid stays "note".
  const std::vector<Case> cases = {
      {Start::Plain, {{"title", "new title"}}, "ok", ""},
      {Start::Plain, {{"pinned", true}}, "ok", ""},
      {Start::Plain, {{"_lock", true}}, "ok", "note"},
      {Start::Plain, {{"_lock", false}}, "ok", ""},
      {Start::Plain, {{"notebook_id", kMine}}, "ok", "nb:" + kMine},
      {Start::Plain, {{"notebook_id", kOthers}}, "LOCKED:foreign", ""},
      {Start::Plain, {{"notebook_id", kPlainBook}}, "ok", ""},
      {Start::Sealed, {{"title", "secret zebraquill"}}, "ok", "note"},
      {Start::Sealed, {{"body", docOf({"secret zebraquill"})}}, "ok", "note"},
      {Start::Sealed, {{"pinned", true}}, "ok", "note"},
      {Start::Sealed, {{"_lock", false}}, "ok", ""},
      {Start::Sealed, {{"notebook_id", kMine}, {"title", "zebraquill moved"}}, "ok", "nb:" + kMine},
      {Start::Sealed, {{"notebook_id", kOthers}}, "LOCKED:foreign", "note"},
      {Start::Sealed, {{"notebook_id", kPlainBook}}, "ok", "note"},
      {Start::Foreign, {{"title", "mine now"}}, "LOCKED:foreign", "note"},
      {Start::Foreign, {{"pinned", true}}, "ok", "note"},
      {Start::Foreign, {{"_lock", true}}, "LOCKED:foreign", "note"},
      {Start::Foreign, {{"_lock", false}}, "LOCKED:foreign", "note"},
      {Start::Foreign, {{"notebook_id", kMine}}, "LOCKED:foreign", "note"},
      {Start::Foreign, {{"notebook_id", kPlainBook}}, "ok", "note"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i) + ": " + c.patch.dump());
    std::string id;
    // Each case starts from a fresh note, so no case inherits the seal or notebook of an earlier
    // one. Foreign ids carry the case index to stay unique.
    if (c.start == Start::Foreign) {
      id = "foreign-" + std::to_string(i);
      putForeign(id, kPlainBook);
    } else {
      id = create({{"title", "before"}, {"body", docOf({"before text"})}, {"notebook_id", kPlainBook}})["id"];
      if (c.start == Start::Sealed) {
        ASSERT_EQ(failure(await<Result<json>>([&](auto d) { sealing->lockNote(id, d); })), "ok");
      }
    }
    // Kept so a refused write can be shown to leave the row byte for byte as it was.
    const json before = stored("notes", id);
    const auto result = update(id, c.patch);
    EXPECT_EQ(failure(result), c.result);
    EXPECT_EQ(kidOf(id), c.kid);
    if (c.result != "ok") {
      EXPECT_EQ(stored("notes", id), before) << "a refused write changes nothing";
    }
    if (!c.kid.empty()) {
      EXPECT_EQ(stored("notes", id)["title"], "") << "a sealed row keeps no title in the clear";
    }
    // Foreign notes are left out, since this vault cannot open them to check their title.
    if (c.start != Start::Foreign && c.result == "ok") {
      const json note = read(id);
      // Cases that do not patch the title expect the title the note was created with.
      const std::string title = c.patch.contains("title") ? c.patch["title"].get<std::string>() : "before";
      EXPECT_EQ(note["title"], title) << "the reader sees the opened note";
      EXPECT_EQ(summary(id).title, title);
    }
  }
  // "zebraquill" was only ever typed into sealed notes, including one moved into kMine and sealed
  // under the notebook key.
  EXPECT_FALSE(onDisk("zebraquill")) << "text typed into sealed notes reached the database";
  // "new title" went into a plain note, so it must be found; this shows the byte scan can detect
  // text at all.
  EXPECT_TRUE(onDisk("new title")) << "the scan does see plain text";
}

TEST_F(NoteSealingTest, ALockedVaultHidesContentAndRefusesContentWritesOnly) {
  // No notebook is given, so locking seals under the personal kid "note".
  const std::string id = create({{"title", "Diary"}, {"body", docOf({"dear diary", "tapir"})}})["id"];
  ASSERT_EQ(failure(await<Result<json>>([&](auto d) { sealing->lockNote(id, d); })), "ok");
  EXPECT_EQ(state(id), "open");
  // While the vault is open, the summary shows the title. The snippet stays empty, and search
  // finds nothing.
  EXPECT_EQ(summary(id).title, "Diary") << "an opened summary gains its title";
  EXPECT_EQ(summary(id).snippet, "") << "but nothing else of the content";
  EXPECT_NE(read(id)["body_text"].get<std::string>().find("tapir"), std::string::npos) << "a reader gets the text";
  EXPECT_TRUE(titles(listing("all", "tapir")).empty()) << "sealed notes stay out of search";

  lockVault();
  EXPECT_EQ(state(id), "locked");
  EXPECT_EQ(summary(id).title, "");
  EXPECT_TRUE(summary(id).locked);
  // A locked read carries a _locked flag and the envelope's kid under _enc, and its body is null.
  const json locked = read(id);
  EXPECT_EQ(locked["_locked"], true);
  EXPECT_TRUE(locked["body"].is_null());
  EXPECT_EQ(locked["_enc"]["kid"], "note");
  EXPECT_EQ(failure(update(id, {{"title", "x"}})), "LOCKED:locked");
  // Pinning lies outside the envelope, so it works even with the vault locked.
  EXPECT_EQ(failure(update(id, {{"pinned", true}})), "ok") << "what lies outside the envelope still changes";
  // Creating a note in an own encrypted notebook needs the unlocked vault. In a notebook owned by
  // another user, the refusal is "foreign" even while the vault is locked.
  EXPECT_EQ(failure(await<Result<json>>([&](auto d) { repo->createNote({{"notebook_id", kMine}}, d); })), "LOCKED:locked");
  EXPECT_EQ(failure(await<Result<json>>([&](auto d) { repo->createNote({{"notebook_id", kOthers}}, d); })), "LOCKED:foreign");

  unlockVault();
  EXPECT_EQ(state(id), "open");
  EXPECT_EQ(summary(id).title, "Diary") << "unlocking opens the notes again";
  const json created = create({{"notebook_id", kMine}, {"title", "in the notebook"}});
  EXPECT_EQ(kidOf(created["id"]), "nb:" + kMine);
  EXPECT_EQ(read(created["id"])["title"], "in the notebook");
}

// The tasks board ticks tasks of notes it cannot show the text of: an open sealed note is
// ticked in its opened body and sealed again, a locked one is refused.
TEST_F(NoteSealingTest, TasksOfASealedNoteChangeOnlyWhileItIsOpen) {
  // Passing _lock at creation seals the note at once under "note".
  const std::string id = create({{"title", "Chores"}, {"body", taskDoc({{"water the ferns", false}})}, {"_lock", true}})["id"];
  TaskPatch tick;
  tick.checked = true;
  ASSERT_TRUE(await<Result<json>>([&](auto d) { repo->updateTask(id, 0, tick, d); }).ok());
  EXPECT_EQ(kidOf(id), "note");
  EXPECT_EQ(read(id)["body"]["content"][0]["content"][0]["attrs"]["checked"], true);
  EXPECT_TRUE(await<Result<json>>([&](auto d) { repo->appendTaskTo(id, "feed the cat", d); }).ok());
  EXPECT_NE(read(id)["body_text"].get<std::string>().find("feed the cat"), std::string::npos);
  // Neither the original task nor the appended one may reach the database in the clear.
  EXPECT_FALSE(onDisk("ferns") || onDisk("feed the cat"));

  lockVault();
  EXPECT_EQ(failure(await<Result<json>>([&](auto d) { repo->updateTask(id, 0, tick, d); })), "LOCKED:locked");
  EXPECT_EQ(failure(await<Result<json>>([&](auto d) { repo->appendTaskTo(id, "x", d); })), "LOCKED:locked");
}

TEST_F(NoteSealingTest, EnvelopesThatDoNotOpenReadAsLockedNeverAsText) {
  const std::string id = create({{"title", "T"}, {"body", docOf({"x"})}})["id"];
  ASSERT_TRUE(await<Result<json>>([&](auto d) { sealing->lockNote(id, d); }).ok());
  const json good = stored("notes", id)["body"];
  struct Bad {
    std::string name;
    json envelope;
    std::string state;
  };
  // Each bad envelope is a copy of a valid one with one field changed.
  json otherVault = good;
  otherVault["vid"] = "00000000-0000-4000-8000-00000000dead";
  json badCt = good;
  badCt["ct"] = "AAAA";
  json otherKid = good;
  otherKid["kid"] = "nb:elsewhere";
  // Only a different vault id is reported as foreign. Damaged ciphertext and an unknown kid both
  // read as locked, because they claim this vault but do not open.
  const std::vector<Bad> bad = {{"another vault id (a reset vault)", otherVault, "foreign"},
                                {"damaged ciphertext", badCt, "locked"},
                                {"a kid the seal was not made with", otherKid, "locked"}};
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    // The case index, taken from the element's place in the vector, keeps each row id apart.
    const std::string badId = "bad-" + std::to_string(&b - bad.data());
    putRaw("notes", {{"title", ""}, {"body", b.envelope}, {"body_text", ""}}, badId);
    ASSERT_TRUE(onEngine([&] { return repo->reload({"notes"}); }).ok());
    EXPECT_EQ(state(badId), b.state);
    const json note = read(badId);
    EXPECT_EQ(note["_locked"], true);
    EXPECT_EQ(note["title"], "");
    // openEnvelope must also refuse each one directly, so the locked state does not depend on the
    // repository's cached view.
    EXPECT_TRUE(onEngine([&] { return !sealing->openEnvelope(badId, b.envelope).has_value(); }));
  }
}

TEST_F(NoteSealingTest, LockingSealsTheNotesHistoryAndLaterVersionsKeepEnvelopes) {
  // Versions are stored in the database's meta table under "versions:<note id>".
  LocalVersions versions(*db, clock);
  const std::string id = create({{"title", "Plans"}, {"body", docOf({"okapi draft"})}})["id"];
  // This first snapshot is taken while the note is still plain.
  ASSERT_TRUE(onEngine([&] { return versions.snapshot(repo->storedNote(id).value(), true); }).ok());
  ASSERT_TRUE(await<Result<json>>([&](auto d) { sealing->lockNote(id, d); }).ok());
  ASSERT_TRUE(update(id, {{"body", docOf({"okapi final"})}}).ok());
  // The clock moves on before the second snapshot so that it is taken at a later time than the
  // first.
  clock.advance(600'000);
  ASSERT_TRUE(onEngine([&] { return versions.snapshot(repo->storedNote(id).value(), true); }).ok());

  const json kept = onEngine([&] { return db->getMeta("versions:" + id); }).value().value();
  // Both snapshots are envelopes with an empty title. The first was plain when it was taken, so
  // locking the note sealed its history too.
  ASSERT_EQ(kept.size(), 2u);
  for (const auto& entry : kept) {
    EXPECT_TRUE(crypto::isEnvelopeV1(entry["body"]));
    EXPECT_EQ(entry["title"], "");
  }
  EXPECT_EQ(kept.dump().find("okapi"), std::string::npos);
  // Entry 0 is the older, pre-lock snapshot: it opens to the original title and the draft text.
  const auto first = onEngine([&] { return sealing->openEnvelope(id, kept[0]["body"]); });
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->title, "Plans");
  EXPECT_EQ(docToText(first->body), "okapi draft");
}

TEST_F(NoteSealingTest, EncryptingANotebookLeavesOwnLocksAndReportsWhatItCannotSeal) {
  // With no encrypted notebooks listed, the notes created below in kMine stay plain, except the
  // one locked on its own.
  engine.runSync([&] { sealing->setEncryptedNotebooks({}); });
  ASSERT_TRUE(onEngine([&] { return repo->createAttachment({{"id", "att-1"}, {"r2_key", "k"}, {"mime", "image/png"}, {"size", 3}}); }).ok());
  const json picture = {{"type", "doc"}, {"content", json::array({{{"type", "image"}, {"attrs", {{"src", "att:att-1"}}}}})}};
  const std::string plain = create({{"title", "a"}, {"notebook_id", kMine}})["id"];
  const std::string withPicture = create({{"title", "b"}, {"notebook_id", kMine}, {"body", picture}})["id"];
  const std::string ownLock = create({{"title", "c"}, {"notebook_id", kMine}, {"_lock", true}})["id"];
  EXPECT_EQ(kidOf(plain), "") << "not encrypted yet";
  EXPECT_EQ(kidOf(ownLock), "note");
  engine.runSync([&] { sealing->setEncryptedNotebooks({{{"notebook_id", kMine}, {"owner_id", "user-1"}}}); });

  // Only the plain note is rekeyed, so changed is 1. The picture note cannot be sealed without
  // image hooks and is reported in failed, and the own lock keeps its kid "note".
  const auto on = await<Result<RekeyOutcome>>([&](auto d) { sealing->rekeyNotebook(kMine, true, d); });
  ASSERT_TRUE(on.ok());
  EXPECT_EQ(on->changed, 1);
  EXPECT_EQ(on->failed, std::vector<std::string>{withPicture}) << "its picture cannot be sealed here";
  EXPECT_EQ(kidOf(plain), "nb:" + kMine);
  EXPECT_EQ(kidOf(withPicture), "");
  EXPECT_EQ(kidOf(ownLock), "note");

  // The notebook list is emptied before rekeying off, then off-rekey opens only notebook-sealed
  // notes and puts their titles back in the clear.
  engine.runSync([&] { sealing->setEncryptedNotebooks({}); });
  const auto off = await<Result<RekeyOutcome>>([&](auto d) { sealing->rekeyNotebook(kMine, false, d); });
  ASSERT_TRUE(off.ok());
  EXPECT_EQ(off->changed, 1);
  EXPECT_EQ(kidOf(plain), "");
  EXPECT_EQ(stored("notes", plain)["title"], "a");
  EXPECT_EQ(kidOf(ownLock), "note") << "a note locked on its own stays locked";
}

TEST_F(NoteSealingTest, ListedNotebooksCarryTheirEncryption) {
  // Both notebooks are created with fixed ids so they line up with the encrypted list from SetUp.
  ASSERT_TRUE(onEngine([&] { return repo->createNotebook("Mine", {{"id", kMine}}); }).ok());
  ASSERT_TRUE(onEngine([&] { return repo->createNotebook("Plain", {{"id", kPlainBook}}); }).ok());
  const auto books = onEngine([&] { return repo->listNotebooks(); });
  ASSERT_EQ(books.size(), 2u);
  // Only kMine is in the encrypted list. Its entry carries the owner, and mine is true because the
  // owner is this keyring's user.
  EXPECT_EQ(books[0]["encrypted"]["owner_id"], "user-1");
  EXPECT_EQ(books[0]["encrypted"]["mine"], true);
  EXPECT_FALSE(books[1].contains("encrypted"));
}

TEST_F(NoteSealingTest, LockingANoteWithUnreadablePicturesChangesNothing) {
  const json att = onEngine([&] { return repo->createAttachment({{"id", "att-1"}, {"r2_key", "k"}, {"mime", "image/png"}, {"size", 3}}); }).value();
  const json doc = {{"type", "doc"}, {"content", json::array({{{"type", "image"}, {"attrs", {{"src", "att:att-1"}}}}})}};
  const std::string id = create({{"title", "pic"}, {"body", doc}})["id"];
  const json before = stored("notes", id);
  // With no image hooks set, the attachment image cannot be sealed, so the whole lock fails before
  // anything is written.
  const auto r = await<Result<json>>([&](auto d) { sealing->lockNote(id, d); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "image_unavailable");
  EXPECT_EQ(stored("notes", id), before);

  // With the pipeline's hook the pictures are sealed first and the note points at the new ones.
  engine.runSync([&] {
    // The first hook receives the body and the kid it will be sealed under. It must hand back,
    // through done, a body that points at the sealed pictures; the second hook is left empty.
    sealing->setImageHooks({[](const std::string&, json body, const std::string& kid, std::function<void(Result<json>)> done) {
                              EXPECT_EQ(kid, "note");
                              body["content"][0]["attrs"]["src"] = "att:att-2";
                              done(std::move(body));
                            },
                            {}});
  });
  ASSERT_TRUE(await<Result<json>>([&](auto d) { sealing->lockNote(id, d); }).ok());
  EXPECT_EQ(read(id)["body"]["content"][0]["attrs"]["src"], "att:att-2");
}

// A sync merge that cannot combine two sealed bodies keeps the local one in a conflict copy. Its
// envelope names the original note's id, so the copy is sealed again under its own id before
// it may leave the device, and a title retitled in the clear elsewhere is folded in.
TEST_F(NoteSealingTest, ConflictCopiesAndClearTitlesAreSealedAgainOnceUnlocked) {
  // Builds a conflict by hand. The local row has a sealed body edited after a base; the server row
  // has a different sealed body, and a title changed in the clear, both with newer clocks.
  const std::string id = create({{"title", "shared"}, {"body", docOf({"base"})}})["id"];
  ASSERT_TRUE(await<Result<json>>([&](auto d) { sealing->lockNote(id, d); }).ok());
  ASSERT_TRUE(update(id, {{"body", docOf({"local capybara"})}}).ok());
  json local = stored("notes", id);
  // The base's body clock is older than the server's, so both sides changed the body since the
  // base.
  local["_base"] = {{"version", 1}, {"clocks", {{"body", "0000000000000-0000-base0000"}}}};
  json server = local;
  server["body"] = onEngine([&] { return mine->seal(id, "note", {"shared", docOf({"server text"})}); }).value();
  server["clocks"]["body"] = "9999999999999-0000-server00";
  server["title"] = "retitled elsewhere";
  server["clocks"]["title"] = "9999999999999-0000-server00";
  server["version"] = 2;
  // The id generator makes the conflict copy's id predictable ("copy-1").
  const store::RowMerge merged = store::mergeRow("notes", local, server, *hlc, clock, [] { return std::string("copy-1"); });
  ASSERT_TRUE(merged.conflictCopy.has_value());
  EXPECT_EQ((*merged.conflictCopy)["title"], "") << "nothing of the sealed note in the clear";

  // The merged rows are stored while the vault is locked, so the copy cannot be sealed again under
  // its own id yet.
  lockVault();
  ASSERT_TRUE(onEngine([&]() -> Result<void> {
                VD_TRY_VOID(db->put("notes", merged.row));
                VD_TRY_VOID(db->put("notes", *merged.conflictCopy));
                return repo->reload({"notes"});
              }).ok());
  const auto dirty = onEngine([&] { return db->dirty(); }).value();
  // Builds a push batch from every dirty row, to show the copy is held back from sync.
  const sync::PushBatch batch = sync::buildPushBatch(dirty, {}, 50, 1'000'000);
  for (const auto& change : batch.changes) EXPECT_NE(change["id"], "copy-1") << "the copy waits until it is sealed again";

  unlockVault();
  // Drains the engine once so the repair posted after the reload gets to run, then settle waits
  // for it to finish.
  engine.runSync([] {});  // the repair is posted after the reload
  ASSERT_TRUE(await<int>([&](auto done) { repo->settle([done] { done(0); }); }) == 0);
  const json copy = stored("notes", "copy-1");
  // Once sealed again under its own id, the copy no longer carries the field that named the note
  // it came from.
  EXPECT_FALSE(copy.contains(store::kSealedFromField));
  EXPECT_EQ(copy["title"], "");
  EXPECT_EQ(read("copy-1")["title"], "shared (conflict copy)");
  EXPECT_EQ(docToText(read("copy-1")["body"]), "local capybara");
  // The server's clear title now lives inside the envelope, and the stored title is empty again;
  // the server body won through its newer clock.
  EXPECT_EQ(stored("notes", id)["title"], "") << "the clear title was folded into the envelope";
  EXPECT_EQ(read(id)["title"], "retitled elsewhere");
  EXPECT_EQ(docToText(read(id)["body"]), "server text");
}

// Signed out, the list is the database's own; its last reading is cached for the next start.
TEST_F(NoteSealingTest, TheSignedOutListLivesInTheDatabaseAndSurvivesARestart) {
  // Each call stands for a fresh start: a new list on the same database, with no remote calls.
  const auto open = [&] {
    return std::make_unique<EncryptedNotebooks>(EncryptedNotebooksOptions{
        .store = db.get(), .engine = &engine, .clock = &clock, .sealing = sealing.get(),
        .workspaceId = std::string(store::LOCAL_WORKSPACE_ID), .rpc = {}});
  };
  std::unique_ptr<EncryptedNotebooks> list;
  engine.runSync([&] {
    sealing->setEncryptedNotebooks({});
    list = open();
  });
  // Nothing has been read or set yet, so the state is "unknown".
  EXPECT_EQ(onEngine([&] { return list->state(); }), "unknown");
  ASSERT_TRUE(await<Result<void>>([&](auto d) { list->set(kPlainBook, true, d); }).ok());
  // Setting the same notebook encrypted a second time succeeds.
  ASSERT_TRUE(await<Result<void>>([&](auto d) { list->set(kPlainBook, true, d); }).ok()) << "a repeat is no change";
  EXPECT_EQ(onEngine([&] { return list->state(); }), "ok");
  const auto rows = onEngine([&] { return list->list(); });
  ASSERT_EQ(rows.size(), 1u);
  // Signed out, the owner recorded is the local user.
  EXPECT_EQ(rows[0]["owner_id"], "user-1");
  // The list hands its notebooks to sealing, so a note created there is sealed under the notebook
  // key at once.
  EXPECT_EQ(kidOf(create({{"notebook_id", kPlainBook}, {"title", "sealed at once"}})["id"]), "nb:" + kPlainBook);

  // A new start (another window) finds the list before reading anything.
  engine.runSync([&] {
    // Sealing's list is cleared so that only the new list's cached reading can bring the notebook
    // back.
    sealing->setEncryptedNotebooks({});
    list = open();
  });
  EXPECT_TRUE(onEngine([&] { return sealing->encryptedNotebook(kPlainBook).has_value(); }));
  ASSERT_TRUE(await<Result<void>>([&](auto d) { list->set(kPlainBook, false, d); }).ok());
  // Turning encryption off empties the list and also removes the notebook from sealing.
  EXPECT_TRUE(onEngine([&] { return list->list().empty() && !sealing->encryptedNotebook(kPlainBook); }));
  engine.runSync([&] { list.reset(); });
}

}  // namespace
}  // namespace vd::notes::test
