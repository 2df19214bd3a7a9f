// Writing items into a real note engine: notebooks matched without regard to case and made
// once, tags through the engine, images stored under the new note's id before the note exists,
// and a storage stop that keeps what was written.
#include "core/exchange/import_driver.h"
#include "tests/core/notes/repo_fixture.h"

#include <gtest/gtest.h>

namespace vd::exchange {
namespace {

using notes::test::docOf;
using notes::test::listing;

// Builds an item whose body is one paragraph "body of <title>", tagged as coming from markdown;
// with no notebook given, the note lands in no notebook under a "keep" target (the "-" case
// below).
ImportItem item(std::string title, std::optional<std::string> notebook = std::nullopt,
                std::vector<std::string> tags = {}) {
  ImportItem i;
  i.title = std::move(title);
  // Reads i.title, not title, because title has already been moved from.
  i.doc = docOf({"body of " + i.title});
  i.notebook = std::move(notebook);
  i.tags = std::move(tags);
  i.source = "markdown";
  return i;
}

// Stores images in memory and remembers for which note; refuses the ones named "bad.png".
class MemoryImages final : public ImageStore {
 public:
  // Refuses "bad.png" with an "invalid" error; any other image is recorded with its note id and
  // answered "att:N", where N is the count after insertion, so the first image stored becomes
  // "att:1".
  void addImage(const ImportImage& image, const std::string& noteId, std::function<void(Result<std::string>)> done) override {
    if (image.name == "bad.png") return done(Error::make("invalid", "not an image"));
    stored.emplace_back(noteId, image.bytes);
    done("att:" + std::to_string(stored.size()));
  }
  // Pairs of (note id, image bytes) in the order they were stored.
  std::vector<std::pair<std::string, std::string>> stored;
};

// Storage that fills up after a number of notes: the engine's write refuses as a full account
// does.
class FillingStorage final : public notes::NoteSealing {
 public:
  explicit FillingStorage(int room) : room_(room) {}
  // Only new rows (stored is null) use up room, and the short-circuit keeps updates from
  // decrementing it. With room 40, calls 1 to 40 see 40 down to 1 and pass; the 41st sees 0 and
  // gets the quota error, which the driver reports as stopped "quota".
  void beforeStore(const json& stored, json patch, std::function<void(Result<json>)> done) override {
    if (stored.is_null() && room_-- <= 0) {
      return done(Error::make("quota_db", "Note storage is full", {{"name", "QuotaError"}, {"kind", "note"}}));
    }
    done(std::move(patch));
  }
  // Rows are read back unchanged.
  json afterLoad(json row) override { return row; }

 private:
  int room_;
};

class ImportDriver : public notes::test::RepoFixture {
 protected:
  // Parses the target and runs the import to completion through await. A non-null progress vector
  // collects the first count passed to each progress call; the second count is ignored.
  Result<ImportOutcome> run(std::vector<ImportItem> items, json target, ImageStore* images = nullptr,
                            std::vector<std::size_t>* progress = nullptr) {
    auto parsed = ImportTarget::fromJson(target);
    EXPECT_TRUE(parsed.ok());
    return await<Result<ImportOutcome>>([&](auto done) {
      runImport(*repo, images, std::move(items), *parsed, engine,
                [progress](std::size_t n, std::size_t) {
                  if (progress) progress->push_back(n);
                },
                done);
    });
  }
  // Maps id to name for every notebook, read on the engine.
  std::map<std::string, std::string> notebookNames() {
    return onEngine([&] {
      std::map<std::string, std::string> out;
      for (const json& nb : repo->listNotebooks()) out[nb["id"]] = nb["name"];
      return out;
    });
  }
};

// "work" must find the existing "Work", while "Ideas" and "IDEAS" must share one new notebook.
TEST_F(ImportDriver, NotebooksAreMatchedWithoutCaseAndMadeOnce) {
  const json work = onEngine([&] { return repo->createNotebook("Work").value(); });
  std::vector<std::size_t> progress;
  auto outcome = run({item("a", "work", {"x", "#y", "X"}), item("b", "Ideas"), item("c", "IDEAS"), item("d")},
                     {{"keep", true}}, nullptr, &progress);
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  EXPECT_EQ(outcome->notes, 4u);
  // Progress is reported once per written note, counting up to the total.
  EXPECT_EQ(progress, (std::vector<std::size_t>{1, 2, 3, 4}));
  const auto names = notebookNames();
  // Two notebooks: "Work" and the single "Ideas".
  EXPECT_EQ(names.size(), 2u);
  std::vector<std::string> notebooks;
  for (const auto& id : outcome->ids) {
    const json row = stored("notes", id);
    notebooks.push_back(row["notebook_id"].is_null() ? "-" : names.at(row["notebook_id"]));
  }
  EXPECT_EQ(notebooks, (std::vector<std::string>{"Work", "Ideas", "Ideas", "-"}));
  EXPECT_EQ(stored("notes", outcome->ids[0])["notebook_id"], work["id"]);
  // Tags by name through the engine: "x" and "X" are one tag, "#y" is "y".
  EXPECT_EQ(stored("notes", outcome->ids[0])["tag_ids"].size(), 2u);
}

// A target overrides each item's own notebook.
TEST_F(ImportDriver, TargetsPutEveryNoteInOneNotebook) {
  const json inbox = onEngine([&] { return repo->createNotebook("Inbox").value(); });
  auto byId = run({item("a", "Work"), item("b")}, {{"id", inbox["id"]}});
  ASSERT_TRUE(byId.ok());
  // Both go to Inbox, including the item that asked for "Work".
  for (const auto& id : byId->ids) EXPECT_EQ(stored("notes", id)["notebook_id"], inbox["id"]);
  auto byName = run({item("c", "Work"), item("d")}, {{"name", "Imported from Markdown"}});
  ASSERT_TRUE(byName.ok());
  const auto names = notebookNames();
  for (const auto& id : byName->ids) EXPECT_EQ(names.at(stored("notes", id)["notebook_id"]), "Imported from Markdown");
  // Inbox plus the notebook made by name; no "Work" notebook is created for item "c".
  EXPECT_EQ(names.size(), 2u);
  // An unknown target id fails the whole run with not_found.
  auto missing = run({item("e")}, {{"id", "no-such-notebook"}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, "not_found");
}

// Image keys such as "0:a.png" are what the document's "pending:" sources point at; images outside
// that scheme are left alone.
TEST_F(ImportDriver, ImagesAreStoredForTheNewNoteBeforeItIsCreated) {
  ImportItem withImages = item("pictures");
  withImages.images["0:a.png"] = {"AAAA", "image/png", "a.png"};
  withImages.images["1:bad.png"] = {"BBBB", "image/png", "bad.png"};
  withImages.doc = {{"type", "doc"},
                    {"content", json::array({{{"type", "image"}, {"attrs", {{"src", "pending:0:a.png"}, {"alt", "a"}}}},
                                             {{"type", "blockquote"},
                                              {"content", json::array({{{"type", "image"},
                                                                        {"attrs", {{"src", "pending:1:bad.png"}}}}})}},
                                             {{"type", "image"}, {"attrs", {{"src", "https://example.com/x.png"}}}}})}};
  // Date, pin and source link are carried into the written row.
  withImages.createdAt = "2020-01-02T03:04:05.000Z";
  withImages.pinned = true;
  withImages.sourceUrl = "https://example.com/page";
  MemoryImages images;
  auto outcome = run({withImages}, {{"keep", true}}, &images);
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  EXPECT_EQ(outcome->images, 1u);
  EXPECT_EQ(outcome->imageFails, 1u);
  ASSERT_EQ(images.stored.size(), 1u);
  EXPECT_EQ(images.stored[0].first, outcome->ids[0]);  // stored under the id the note then got
  const json row = stored("notes", outcome->ids[0]);
  EXPECT_EQ(row["body"]["content"][0]["attrs"]["src"], "att:1");
  EXPECT_EQ(row["body"]["content"][1]["content"], json::array());  // the failed image is gone
  EXPECT_EQ(row["body"]["content"][2]["attrs"]["src"], "https://example.com/x.png");
  EXPECT_EQ(row["created_at"], "2020-01-02T03:04:05.000Z");
  EXPECT_EQ(row["pinned"], true);
  EXPECT_EQ(row["source_url"], "https://example.com/page");
  // One write made the note: it never held a "pending:" source.
  EXPECT_EQ(changes.size(), 1u);
}

TEST_F(ImportDriver, FullStorageStopsAndKeepsWhatWasWritten) {
  // Room for 40 new notes out of the 100 below.
  FillingStorage storage(40);
  // Installed on the engine; it is removed again before any ASSERT can return early, so the repo
  // never keeps a pointer to this local.
  engine.runSync([&] { repo->setSealing(&storage); });
  std::vector<ImportItem> items;
  for (int i = 0; i < 100; ++i) items.push_back(item("note " + std::to_string(i)));
  auto outcome = run(std::move(items), {{"keep", true}});
  engine.runSync([&] { repo->setSealing(nullptr); });
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  // 40 written, 60 = 100 - 40 left unwritten, and the outcome still counts as success.
  EXPECT_EQ(outcome->notes, 40u);
  EXPECT_EQ(outcome->stopped, "quota");
  EXPECT_EQ(outcome->leftover, 60u);
  EXPECT_EQ(outcome->toJson()["leftover"], 60);
  // The 40 written notes remain listed after the stop.
  EXPECT_EQ(titles(listing("all")).size(), 40u);
}

// A failure other than quota makes the outcome an error: "first" stays written, and "never" after
// the bad item is not attempted.
TEST_F(ImportDriver, OtherFailuresEndTheImportWithThem) {
  ImportItem bad = item("bad");
  bad.createdAt = "not a time";
  auto outcome = run({item("first"), bad, item("never")}, {{"keep", true}});
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().code, "invalid");
  EXPECT_EQ(titles(listing("all")), std::vector<std::string>{"first"});
}

}  // namespace
}  // namespace vd::exchange
