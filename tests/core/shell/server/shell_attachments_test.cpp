// Pictures in notes against a real verdalis-server and PostgreSQL, through the bridge operations
// the page calls: uploads, a second profile reading them, full media storage, files kept on this
// computer and their move to the cloud.
#include "core/crypto/encoding.h"
#include "host/files/local_files_store.h"
#include "tests/core/shell/server/window_kit.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

namespace vd {
namespace {

// A picture made by ImageMagick, as the page would send it.
json pictureFile(const test::TempDir& dir) {
  // The fixed seed gives the same picture on each run. The child must exit 0 within 60 s.
  const auto path = dir / "picture.png";
  auto child = test::Subprocess::start("/usr/bin/convert", {"-seed", "4", "-size", "160x120", "plasma:fractal", path.string()});
  EXPECT_EQ(child.wait(std::chrono::seconds(60)), 0);
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  // Same shape the page sends: file name, MIME type and base64 bytes.
  return {{"name", "picture.png"}, {"type", "image/png"}, {"base64", crypto::base64Encode(crypto::asBytes(bytes))}};
}

void setMediaLimit(const std::string& userId, std::int64_t limit) {
  // Writes the user's media limit straight into the database, so the server's quota changes during
  // the test.
  auto done = test::serverEnv().db->query(
      "insert into app.storage_limits (user_id, media_limit) values ($1::uuid, $2::bigint) "
      "on conflict (user_id) do update set media_limit = excluded.media_limit",
      {userId, std::to_string(limit)});
  ASSERT_TRUE(done.ok()) << done.error().message;
}

std::string keyOf(const std::string& attachmentId) {
  auto row = test::serverEnv().db->query("select data ->> 'r2_key' from app.rows where id = $1::uuid", {attachmentId});
  // Returns "" when the query fails, finds no row, or the key is null, so "" means the server has
  // no key for the row.
  return row.ok() && !row->empty() && row->front().front() ? *row->front().front() : "";
}

TEST(Attachments, UploadedAtOnceAndReadByASecondProfile) {
  test::TempDir laptopDir, desktopDir, files;
  const std::string email = test::uniqueEmail();
  Window laptop(laptopDir.path());
  laptop.signInAndEnter(email, "sign_up");
  const json note = laptop.ok("repo.createNote", {{{"title", "Trip"}}});
  const json row = laptop.ok("attachments.addImage", {note["id"], pictureFile(files)});
  const std::string id = row["id"];
  // The row comes back before the upload ends, with an empty key. The stored picture is webp, 160
  // wide.
  EXPECT_EQ(row["r2_key"], "");
  EXPECT_EQ(row["mime"], "image/webp");
  EXPECT_EQ(row["width"], 160);
  // Before the upload ends, resolve already serves the picture from this profile.
  const json shown = laptop.ok("attachments.resolve", {"att:" + id});
  ASSERT_TRUE(shown.is_object());
  EXPECT_EQ(shown["mime"], "image/webp");

  // The upload finishes, and its key travels with the next run.
  laptop.waitForEvent("attachments:changed", [&](const json& e) { return e.value("id", "") == id; });
  laptop.ok("repo.updateNote", {note["id"], {{"body", {{"type", "doc"}, {"content", {{{"type", "image"}, {"attrs", {{"src", "att:" + id}}}}}}}}}});
  laptop.ok("sync.syncOnce");
  EXPECT_NE(keyOf(id), "");

  Window desktop(desktopDir.path());
  desktop.signInAndEnter(email, "sign_in");
  desktop.ok("sync.syncOnce");
  const json fetched = desktop.ok("attachments.resolve", {"att:" + id});
  ASSERT_TRUE(fetched.is_object());
  EXPECT_EQ(fetched["base64"], shown["base64"]) << "the second profile gets the very same bytes";
  // An id with no attachment resolves to null, not an error.
  EXPECT_EQ(desktop.ok("attachments.resolve", {"att:00000000-0000-4000-8000-00000000abcd"}), json(nullptr));
}

TEST(Attachments, FullMediaStorageHoldsUploadsUntilThereIsSpace) {
  test::TempDir profile, files;
  Window window(profile.path());
  const json start = window.signInAndEnter(test::uniqueEmail(), "sign_up");
  const std::string userId = start["user"]["id"];
  const json note = window.ok("repo.createNote", {{{"title", "Full"}}});
  const json picture = pictureFile(files);

  // The device knows the usage, then the limit drops: the service refuses, the file waits.
  window.ok("quota.usage");
  setMediaLimit(userId, 100);
  const json row = window.ok("attachments.addImage", {note["id"], picture});
  const std::string id = row["id"];
  window.waitForEvent("quota:state", [](const json& s) { return s.contains("banner") && s["banner"].is_object() && s["banner"]["kind"] == "media"; });
  EXPECT_EQ(window.ok("attachments.blockedCount"), 1);
  EXPECT_EQ(window.ok("quota.state")["banner"]["level"], "full");

  // Once the device knows, a new file is refused before anything is kept.
  window.ok("quota.usage");
  const auto refused = window.call("attachments.addImage", {note["id"], picture});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "quota_media");
  EXPECT_EQ(refused.error().extra["quota"]["limit"], 100);

  setMediaLimit(userId, 100'000'000);
  // With room again, retryBlocked sends the one held file and the blocked count falls to 0. Sync
  // then records its key.
  EXPECT_EQ(window.ok("attachments.retryBlocked"), 1);
  EXPECT_EQ(window.ok("attachments.blockedCount"), 0);
  window.ok("sync.syncOnce");
  EXPECT_NE(keyOf(id), "");
}

TEST(Attachments, LocalFilesStayOnThisComputerUntilMovedToTheCloud) {
  test::TempDir profile, files;
  host::files::LocalFilesStore folder(profile.path(), [] { return nullptr; });
  Window window(profile.path(), &folder);
  const json start = window.signInAndEnter(test::uniqueEmail(), "sign_up");
  const std::string workspace = start["workspace"]["id"];
  window.ok("attachments.setFileTarget", {"local"});
  EXPECT_EQ(window.ok("attachments.fileTarget"), "local");
  const json note = window.ok("repo.createNote", {{{"title", "Local"}}});
  const json row = window.ok("attachments.addImage", {note["id"], pictureFile(files)});
  const std::string id = row["id"];
  // With the local target, the row's key is "slocal:<id>" and its MIME is octet-stream. The file
  // is kept encrypted under files/<workspace>/<id>.enc, and resolve decrypts it back to webp.
  EXPECT_EQ(row["r2_key"], "slocal:" + id);
  EXPECT_EQ(row["mime"], "application/octet-stream");
  EXPECT_TRUE(std::filesystem::exists(profile / "files" / workspace / (id + ".enc")));
  const json opened = window.ok("attachments.resolve", {"slocal:" + id});
  ASSERT_TRUE(opened.is_object());
  EXPECT_EQ(opened["decrypted"], true);
  EXPECT_EQ(opened["mime"], "image/webp");
  EXPECT_EQ(window.ok("quota.usage")["usage"]["media"]["used"], 0) << "nothing reserved";

  const std::string ref = "slocal:" + id;
  window.ok("repo.updateNote", {note["id"], {{"body", {{"type", "doc"}, {"content", {{{"type", "image"}, {"attrs", {{"src", ref}}}}}}}}}});
  // The key changes to one ending ".bin" and the local .enc file is gone. The note's src is
  // rewritten from "slocal:" to "att:", and resolving it gives the same bytes.
  const json moved = window.ok("attachments.moveToCloud", {ref});
  EXPECT_NE(moved["r2_key"], "");
  EXPECT_EQ(moved["r2_key"].get<std::string>().substr(moved["r2_key"].get<std::string>().size() - 4), ".bin");
  EXPECT_FALSE(std::filesystem::exists(profile / "files" / workspace / (id + ".enc")));
  const json body = window.ok("repo.getNote", {note["id"]})["body"];
  EXPECT_EQ(body["content"][0]["attrs"]["src"], "att:" + id);
  EXPECT_EQ(window.ok("attachments.resolve", {"att:" + id})["base64"], opened["base64"]);
}

}  // namespace
}  // namespace vd
