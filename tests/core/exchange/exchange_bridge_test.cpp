// The exchange operations end to end on a real note engine: files uploaded as transfers, read,
// imported, exported again and backed up, with progress as events; and the transfers
// themselves (owner-only, size limit while writing, gone after a download's grace).
#include "core/bridge/dispatcher.h"
#include "core/exchange/backup.h"
#include "core/exchange/exchange_bridge.h"
#include "core/exchange/transfers.h"
#include "core/zip/zip_reader.h"
#include "tests/core/exchange/exchange_test_support.h"
#include "tests/core/notes/repo_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

namespace vd::exchange {
namespace {

using notes::test::listing;

// Runs the exchange operations through a real dispatcher on top of the note fixture's engine and
// repository, so each test calls operations by name with JSON arguments, as the page does.
class ExchangeBridge : public notes::test::RepoFixture {
 protected:
  // Transfers must exist before registration, because the operations are handed its raw pointer.
  void SetUp() override {
    RepoFixture::SetUp();
    // The 200 ms passed here is the grace that TransfersEnforceTheirLimitsAndGoAway waits out with
    // a 600 ms sleep.
    transfers = Transfers::open(dir / "transfers", engine, std::chrono::milliseconds(200)).value();
    // Every operation works on the fixture's repo; `images` and `media` are left empty.
    registerExchangeOperations(dispatcher, {.engine = &engine,
                                            .transfers = transfers.get(),
                                            .clock = &clock,
                                            .current = [this] { return notes::RepoAccess{repo.get(), nullptr}; },
                                            .images = {},
                                            .media = {}});
    // Only progress events are kept. The list is guarded by `mu`, and the test body takes the same
    // lock before it reads.
    dispatcher.subscribe([this](const std::string& name, const json& payload) {
      std::lock_guard lock(mu);
      if (name == "exchange:progress") progress.push_back(payload);
    });
  }
  void TearDown() override {
    // Transfers is destroyed on the engine's thread, and before RepoFixture::TearDown, because it
    // was opened with a reference to that engine.
    engine.runSync([&] { transfers.reset(); });
    RepoFixture::TearDown();
  }

  // Writes the whole content in one chunk and returns the id that the exchange operations accept
  // in place of the file.
  std::string upload(const std::string& name, const std::string& bytes) {
    auto up = transfers->beginUpload(name);
    EXPECT_TRUE(up.ok());
    EXPECT_TRUE(up->write(bytes).ok());
    return up->finish().value().id;
  }

  bridge::Dispatcher dispatcher;
  std::unique_ptr<Transfers> transfers;
  std::mutex mu;
  std::vector<json> progress;
};

// Folder files are uploaded first. Only their ids, names and paths go to parseImport, with the
// source given as a second argument.
TEST_F(ExchangeBridge, UploadReadImportExportAndBackUp) {
  // A picked Markdown folder arrives as uploads with their paths.
  std::vector<json> files;
  for (const auto& f : test::chosenFolder("markdown/notes")) {
    files.push_back({{"id", upload(f.name, f.bytes)}, {"name", f.name}, {"path", f.path}});
  }
  auto reading = dispatcher.callSync("exchange.parseImport", json::array({files, {{"source", "markdown"}}}));
  ASSERT_TRUE(reading.ok()) << reading.error().message;
  EXPECT_EQ((*reading)["count"], 5);
  EXPECT_EQ((*reading)["kind"], "markdown");
  EXPECT_EQ((*reading)["images"], 1);
  EXPECT_EQ((*reading)["notebooks"], 3);
  EXPECT_EQ((*reading)["items"][3]["title"], "Plan \"Q3\" \\ draft");
  // Reading consumes its uploads, so the first file's id is no longer known to Transfers.
  EXPECT_FALSE(transfers->find(files[0]["id"].get<std::string>()));  // uploads go once read

  // The handle returned by parseImport is what runImport takes. The second argument names the
  // import.
  auto outcome = dispatcher.callSync("exchange.runImport", json::array({(*reading)["handle"], {{"name", "Imported from Markdown"}}}));
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  EXPECT_EQ((*outcome)["notes"], 5);
  // Imported notes land in both listings, because some of them arrive archived.
  EXPECT_EQ(titles(listing("all")).size() + titles(listing("archive")).size(), 5u);
  // A reading is used once.
  auto again = dispatcher.callSync("exchange.runImport", json::array({(*reading)["handle"], {{"keep", true}}}));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code, "not_found");

  auto exported = dispatcher.callSync("exchange.exportMarkdown");
  ASSERT_TRUE(exported.ok()) << exported.error().message;
  EXPECT_EQ((*exported)["count"], 5);
  // The date in the name comes from the fixture's clock, not from the real time.
  EXPECT_EQ((*exported)["name"], "verdalis-2025-06-15.zip");
  const auto file = transfers->find((*exported)["id"].get<std::string>());
  ASSERT_TRUE(file);
  struct stat st{};
  ASSERT_EQ(::stat(file->path.c_str(), &st), 0);
  // Only the permission bits are compared: the export must be readable and writable by its owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto archive = zip::ZipReader::fromMemory(transfers->read(file->id).value());
  ASSERT_TRUE(archive.ok());
  EXPECT_EQ(archive->entries().size(), 6u);  // five notes and the README

  auto enex = dispatcher.callSync("exchange.exportEnex");
  ASSERT_TRUE(enex.ok());
  EXPECT_EQ((*enex)["name"], "verdalis-2025-06-15.enex");

  // The passphrase is the only argument. The name carries the fixture clock's time with dashes in
  // place of colons.
  auto backup = dispatcher.callSync("exchange.buildBackup", json::array({"a long passphrase"}));
  ASSERT_TRUE(backup.ok()) << backup.error().message;
  EXPECT_EQ((*backup)["name"], "verdalis-backup-2025-06-15T15-06-40.vdbak");
  EXPECT_EQ((*backup)["notes"], 5);
  const std::string sealed = transfers->read((*backup)["id"].get<std::string>()).value();

  // The backup comes back in as an upload: a wrong passphrase first, then the right one.
  auto wrong = dispatcher.callSync("exchange.restoreBackup", json::array({upload("b.vdbak", sealed), "another passphrase"}));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().code, "passphrase");
  auto restored = dispatcher.callSync("exchange.restoreBackup", json::array({upload("b.vdbak", sealed), "a long passphrase"}));
  ASSERT_TRUE(restored.ok()) << restored.error().message;
  EXPECT_EQ((*restored)["notes"], 5);  // the README stays out
  // Five from the import plus five from the restore, so the backup added copies rather than
  // replacing notes.
  EXPECT_EQ(titles(listing("all")).size() + titles(listing("archive")).size(), 10u);
  // Notebooks are matched by name: none was made twice.
  EXPECT_EQ(onEngine([&] { return repo->listNotebooks().size(); }), 1u);

  std::lock_guard lock(mu);
  ASSERT_FALSE(progress.empty());
  // The first progress event reports one note done out of the five being imported.
  EXPECT_EQ(progress.front(), json({{"task", "import"}, {"done", 1}, {"total", 5}}));
}

TEST_F(ExchangeBridge, OneNoteComesBackAsAFileEvenWhenItsPicturesCannotBeRead) {
  json body = notes::test::docOf({"Packing list"});
  // `att:unreadable` has no bytes behind it. The export must still succeed and count it as
  // missing.
  body["content"].push_back({{"type", "image"}, {"attrs", {{"src", "att:unreadable"}, {"alt", "tent.jpg"}}}});
  const std::string id = create({{"title", "Trip: a/b?"}, {"body", body}})["id"];

  auto md = dispatcher.callSync("exchange.exportNote", json::array({id, "md"}));
  ASSERT_TRUE(md.ok()) << md.error().message;
  // The characters `:`, `/` and `?` are stripped from the title to make the file name, and the
  // double space between words collapses: "Trip: a/b?" becomes "Trip a b".
  EXPECT_EQ((*md)["name"], "Trip a b.md");
  EXPECT_EQ((*md)["mime"], "text/markdown;charset=utf-8");
  // The picture that could not be read keeps its alt text but gets an empty target.
  EXPECT_EQ((*md)["content"], "# Trip: a/b?\n\nPacking list\n\n![tent.jpg]()\n");
  EXPECT_EQ((*md)["missing"], 1);
  EXPECT_EQ((*md)["size"], (*md)["content"].get<std::string>().size());

  auto html = dispatcher.callSync("exchange.exportNote", json::array({id, "html"}));
  ASSERT_TRUE(html.ok());
  EXPECT_EQ((*html)["name"], "Trip a b.html");
  EXPECT_NE((*html)["content"].get<std::string>().find("<p>Packing list</p>"), std::string::npos);

  // Three ways a call is refused: an unknown format, no format at all, and a well-formed id that
  // matches no note.
  const struct {
    json args;
    const char* code;
  } refused[] = {
      {json::array({id, "pdf"}), "invalid"},
      {json::array({id}), "invalid"},
      {json::array({"00000000-0000-4000-8000-00000000beef", "md"}), "not_found"},
  };
  for (const auto& c : refused) {
    auto r = dispatcher.callSync("exchange.exportNote", c.args);
    ASSERT_FALSE(r.ok()) << c.args.dump();
    EXPECT_EQ(r.error().code, c.code) << c.args.dump();
  }
}

// Each bad input maps to its own error code, and that code is what the page shows.
TEST_F(ExchangeBridge, BadInputIsRefusedWithItsCode) {
  auto notAZip = dispatcher.callSync("exchange.parseImport", json::array({json::array({{{"id", upload("x.zip", "not a zip")}, {"name", "x.zip"}}})}));
  ASSERT_FALSE(notAZip.ok());
  EXPECT_EQ(notAZip.error().code, "zip");
  auto gone = dispatcher.callSync("exchange.parseImport", json::array({json::array({{{"id", "nope"}, {"name", "a.md"}}})}));
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().code, "not_found");
  // 52 bytes is one short of the smallest backup: a 37-byte header plus a 16-byte tag, with an
  // empty payload.
  auto format = dispatcher.callSync("exchange.restoreBackup", json::array({upload("b.vdbak", std::string(52, 'V')), "whatever it is"}));
  ASSERT_FALSE(format.ok());
  EXPECT_EQ(format.error().code, "format");
  // Five characters is below the eight-character minimum that sealing enforces.
  auto shortPass = dispatcher.callSync("exchange.buildBackup", json::array({"short"}));
  ASSERT_FALSE(shortPass.ok());
  EXPECT_EQ(shortPass.error().code, "passphrase");
  // Only a refusal is asserted here: the handle was never issued and the option is unknown, so no
  // code is pinned.
  auto target = dispatcher.callSync("exchange.runImport", json::array({"import-1", {{"where", "?"}}}));
  ASSERT_FALSE(target.ok());
}

TEST_F(ExchangeBridge, TransfersEnforceTheirLimitsAndGoAway) {
  {
    // The limit is 10 bytes. Five bytes fit; six more would make 11, so the second write fails
    // while writing rather than at finish.
    auto up = transfers->beginUpload("big.bin", 10);
    ASSERT_TRUE(up->write("12345").ok());
    auto over = up->write("678901");
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().code, "too_large");
  }  // dropped unfinished: nothing stays behind
  std::size_t left = 0;
  // Counts regular files anywhere under the transfers directory, nested ones included.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "transfers")) left += e.is_regular_file();
  EXPECT_EQ(left, 0u);

  const TransferFile file = transfers->put("x.zip", "application/zip", "bytes").value();
  // Marking the file downloaded starts the grace; the file must still be findable right
  // afterwards.
  transfers->downloaded(file.id);
  EXPECT_TRUE(transfers->find(file.id));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  // Lets work queued on the engine run before the file is checked for again.
  engine.runSync([] {});
  EXPECT_FALSE(transfers->find(file.id));
  EXPECT_FALSE(std::filesystem::exists(file.path));

  // Saving where the user chose: written beside the target, then renamed over it.
  const TransferFile saved = transfers->put("y.enex", "application/enex+xml", "<en-export/>").value();
  test::writeFile(dir / "chosen.enex", "old");
  ASSERT_TRUE(transfers->moveTo(saved.id, dir / "chosen.enex").ok());
  EXPECT_EQ(test::readFile(dir / "chosen.enex"), "<en-export/>");
  EXPECT_FALSE(transfers->find(saved.id));
}

}  // namespace
}  // namespace vd::exchange
