// Uploads, downloads, clean-up and storage limits against a real server and PostgreSQL.
#include "server/crypto_util.h"
#include "server/url.h"
#include "tests/server/support/server_env.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

namespace vd::test {
namespace {

json bodyOf(const HttpReply& reply) { return json::parse(reply.body, nullptr, false); }

// Each new account has exactly one workspace, so the first entry is its home workspace; .at throws
// if the list is empty.
std::string homeWorkspace(BackendClient& client, const Session& s) {
  return bodyOf(client.rpc(s.accessToken, "my_workspaces", json::object())).at(0).at("id");
}

// Posts a JSON body to the server's own API, outside the procedure front, with the session as a
// bearer token.
HttpReply api(BackendClient& client, const Session& s, const std::string& path, const json& body) {
  return client.http().request("POST", client.url() + path,
                               {"authorization: Bearer " + s.accessToken, "Content-Type: application/json"}, body.dump());
}

HttpReply sign(BackendClient& client, const Session& s, const std::string& ws, const std::string& attachment,
               const std::string& mime, std::int64_t size) {
  return api(client, s, "/api/uploads/sign", {{"workspaceId", ws}, {"attachmentId", attachment}, {"mime", mime}, {"size", size}});
}

// The Content-Type sent must match the type that was signed; see the "other type" case below.
HttpReply put(BackendClient& client, const std::string& url, const std::string& type, const std::string& bytes) {
  return client.http().request("PUT", url, {"Content-Type: " + type}, bytes);
}

// Signs, uploads and answers the key.
std::string upload(BackendClient& client, const Session& s, const std::string& ws, const std::string& bytes,
                   const std::string& mime = "image/webp") {
  // A fresh attachment id per upload gives each upload its own key.
  const auto signed_ = sign(client, s, ws, newRowId(), mime, static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(signed_.status, 200) << signed_.body;
  const json answer = bodyOf(signed_);
  // Uploads with the content type the server returned, so a type normalised by the server is the
  // one that was signed.
  const auto stored = put(client, answer["url"], answer["headers"]["content-type"], bytes);
  EXPECT_EQ(stored.status, 200) << stored.body;
  return answer["key"];
}

json usage(BackendClient& client, const Session& s) { return bodyOf(client.rpc(s.accessToken, "my_usage", json::object())); }

// ASSERT inside a void helper only leaves the helper; the calling test goes on after a failed
// query.
void query(const std::string& sql, const std::vector<server::SqlValue>& params = {}) {
  auto done = serverEnv().db->query(sql, params);
  ASSERT_TRUE(done.ok()) << done.error().message;
}

void setLimits(const Session& s, std::int64_t note, std::int64_t media) {
  // Upserts the caller's limits, so a test can call it more than once.
  query("insert into app.storage_limits (user_id, note_limit, media_limit) values ($1::uuid, $2::bigint, $3::bigint) "
        "on conflict (user_id) do update set note_limit = excluded.note_limit, media_limit = excluded.media_limit",
        {s.userId, std::to_string(note), std::to_string(media)});
}

// A missing base means a new row (null base_version); pad enlarges the row so its stored bytes can
// be driven up or down.
json attachmentChange(const std::string& id, const std::string& ws, std::optional<std::int64_t> base,
                      const std::string& key, bool deleted = false, const std::string& padding = "") {
  return {{"table", "attachments"},
          {"id", id},
          {"base_version", base ? json(*base) : json(nullptr)},
          {"row",
           {{"id", id}, {"workspace_id", ws}, {"note_id", newRowId()}, {"r2_key", key}, {"mime", "image/webp"},
            {"size", 3}, {"width", nullptr}, {"height", nullptr}, {"deleted", deleted}, {"pad", padding},
            {"clocks", json::object()}}}};
}

// Sends a single change and returns its result, so callers read status, code, quota and version
// directly.
json push(BackendClient& client, const Session& s, const json& change) {
  const auto reply = client.rpc(s.accessToken, "sync_push", json{{"p_changes", json::array({change})}});
  EXPECT_EQ(reply.status, 200) << reply.body;
  return bodyOf(reply)["results"][0];
}

TEST(Storage, UploadReadAndDownload) {
  auto& env = serverEnv();
  auto client = env.client();
  const Session s = newAccount(client);
  const std::string ws = homeWorkspace(client, s);
  const std::string bytes = "RIFF webp picture bytes";

  const std::string key = upload(client, s, ws, bytes);
  // A key starts with the workspace id and a slash, which makes 37 characters.
  EXPECT_EQ(key.substr(0, 37), ws + "/");
  EXPECT_TRUE(std::filesystem::exists(env.server->blobDir() / key));
  // Media usage is the exact number of bytes stored.
  EXPECT_EQ(usage(client, s)["media"]["used"], bytes.size());

  // "other/key" is not in this workspace, so only the real key gets an address.
  const auto read = api(client, s, "/api/uploads/read", {{"workspaceId", ws}, {"keys", {key, "other/key"}}});
  ASSERT_EQ(read.status, 200) << read.body;
  const json urls = bodyOf(read)["urls"];
  ASSERT_EQ(urls.size(), 1u);
  const auto got = client.http().request("GET", urls[key]);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, bytes);
  EXPECT_EQ(got.header("content-type"), "image/webp");
  // The download headers force a download and keep browsers from guessing or running the content.
  EXPECT_EQ(got.header("content-disposition"), "attachment");
  EXPECT_EQ(got.header("x-content-type-options"), "nosniff");
  EXPECT_NE(got.header("content-security-policy").find("sandbox"), std::string::npos);

  // Sealed bytes get a key that says so.
  EXPECT_EQ(upload(client, s, ws, "VNE1 sealed", "application/octet-stream").substr(74 + 22), ".bin");
}

TEST(Storage, SignedUploadAddressesCannotBeBent) {
  auto& env = serverEnv();
  auto client = env.client();
  const Session s = newAccount(client);
  const std::string ws = homeWorkspace(client, s);
  const std::string bytes(100, 'p');
  const json answer = bodyOf(sign(client, s, ws, newRowId(), "image/png", 100));
  const std::string url = answer["url"];
  const std::string key = answer["key"];
  const std::string expires = queryParam(url, "expires");
  const std::string sig = queryParam(url, "sig");
  const std::string base = url.substr(0, url.find('?'));

  // An address signed with the server's own key, but already past its time.
  const std::string uploadKey = server::hmacSha256(env.server->jwtSecret(), "verdalis-upload-signing-v1");
  const std::string past = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                              std::chrono::system_clock::now().time_since_epoch()).count() - 60);
  // The signature covers method, key, expiry, size and type, each on its own line, so a change to
  // any of them breaks it.
  const std::string pastSig = server::b64urlEncode(server::hmacSha256(uploadKey, "PUT\n" + key + "\n" + past + "\n100\nimage/png"));
  std::string otherKey = key;
  // Replaces the 36 characters after the workspace prefix with another id, keeping the key's
  // shape.
  otherKey.replace(37, 36, newRowId());

  struct Case {
    const char* what;
    std::string url;
    std::string type;
    std::string bytes;
    long status;
  };
  // Cases run in order; the genuine upload comes only after every tampered one, and the repeat
  // after it finds the key taken.
  const std::vector<Case> cases = {
      {"signature changed", server::appendQuery(base, {{"expires", expires}, {"sig", sig.substr(1) + "A"}}), "image/png", bytes, 403},
      {"expiry moved", server::appendQuery(base, {{"expires", std::to_string(std::stoll(expires) + 3600)}, {"sig", sig}}),
       "image/png", bytes, 403},
      {"expired", server::appendQuery(base, {{"expires", past}, {"sig", pastSig}}), "image/png", bytes, 403},
      {"another key", server::appendQuery(base.substr(0, base.size() - key.size()) + otherKey, {{"expires", expires}, {"sig", sig}}),
       "image/png", bytes, 403},
      {"longer body", url, "image/png", bytes + "x", 403},
      {"shorter body", url, "image/png", bytes.substr(1), 403},
      {"other type", url, "text/html", bytes, 403},
      {"a key of another form", server::appendQuery(base + "/../../x", {{"expires", expires}, {"sig", sig}}), "image/png", bytes, 404},
      {"as signed", url, "image/png", bytes, 200},
      {"written twice", url, "image/png", bytes, 409},
  };
  for (const auto& c : cases) EXPECT_EQ(put(client, c.url, c.type, c.bytes).status, c.status) << c.what;
  // Only the accepted upload adds to media usage: 100 bytes.
  EXPECT_EQ(usage(client, s)["media"]["used"], 100) << "only the accepted upload counts";

  // A download address is just as fixed.
  const json read = bodyOf(api(client, s, "/api/uploads/read", {{"workspaceId", ws}, {"keys", {key}}}));
  const std::string getUrl = read["urls"][key];
  EXPECT_EQ(client.http().request("GET", getUrl).status, 200);
  // Changing the last two characters of the download signature gives 403.
  EXPECT_EQ(client.http().request("GET", getUrl.substr(0, getUrl.size() - 2) + "AA").status, 403);
}

// A PUT whose connection ends before the announced length arrived.
void cutShortPut(const std::string& url, const std::string& type, std::size_t announced, std::size_t sent) {
  const auto hostStart = url.find("://") + 3;
  const auto pathStart = url.find('/', hostStart);
  const std::string hostPort = url.substr(hostStart, pathStart - hostStart);
  // Takes the port after the colon, so the URL must name its port.
  const int port = std::stoi(hostPort.substr(hostPort.find(':') + 1));
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request = "PUT " + url.substr(pathStart) + " HTTP/1.1\r\nHost: " + hostPort + "\r\nContent-Type: " + type +
                              "\r\nContent-Length: " + std::to_string(announced) + "\r\n\r\n" + std::string(sent, 'c');
  // MSG_NOSIGNAL stops a reset connection from raising SIGPIPE in the test process.
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  ::close(fd);
}

TEST(Storage, APutCutShortStoresNothing) {
  auto& env = serverEnv();
  auto client = env.client();
  const Session s = newAccount(client);
  const std::string ws = homeWorkspace(client, s);
  const json answer = bodyOf(sign(client, s, ws, newRowId(), "image/png", 5000));
  // Announces 5000 bytes but sends only 2000 before closing.
  cutShortPut(answer["url"], "image/png", 5000, 2000);
  // Gives the server time to notice the broken connection before the checks run.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // No partial file is left and nothing is counted for the incomplete upload.
  EXPECT_FALSE(std::filesystem::exists(env.server->blobDir() / answer["key"].get<std::string>()));
  EXPECT_EQ(usage(client, s)["media"]["used"], 0);
  // The address still works for the whole upload.
  EXPECT_EQ(put(client, answer["url"], "image/png", std::string(5000, 'c')).status, 200);
}

TEST(Storage, OnlyWritersOfTheWorkspaceSignAndOnlyMembersRead) {
  auto& env = serverEnv();
  auto client = env.client();
  const Session owner = newAccount(client);
  const Session stranger = newAccount(client);
  const Session viewer = newAccount(client);
  const std::string ws = homeWorkspace(client, owner);
  query("insert into app.members (workspace_id, user_id, role) values ($1::uuid, $2::uuid, 'viewer')", {ws, viewer.userId});
  const std::string key = upload(client, owner, ws, "bytes");

  struct Case {
    const char* what;
    HttpReply reply;
    long status;
  };
  // Each reply is fetched while the vector is built, in the order listed.
  const std::vector<Case> cases = {
      {"stranger signs", sign(client, stranger, ws, newRowId(), "image/png", 10), 403},
      {"viewer signs", sign(client, viewer, ws, newRowId(), "image/png", 10), 403},
      {"stranger reads", api(client, stranger, "/api/uploads/read", {{"workspaceId", ws}, {"keys", {key}}}), 403},
      {"viewer reads", api(client, viewer, "/api/uploads/read", {{"workspaceId", ws}, {"keys", {key}}}), 200},
      {"no token", client.http().request("POST", client.url() + "/api/uploads/sign", {}, "{}"), 401},
      {"a page's type", sign(client, owner, ws, newRowId(), "text/html", 10), 400},
      {"empty", sign(client, owner, ws, newRowId(), "image/png", 0), 400},
      {"over 12 MiB", sign(client, owner, ws, newRowId(), "image/png", 12'582'913), 400},
      {"12 MiB", sign(client, owner, ws, newRowId(), "audio/ogg", 12'582'912), 200},
      {"bad attachment id", sign(client, owner, ws, "../x", "image/png", 10), 400},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reply.status, c.status) << c.what << ": " << c.reply.body;

  // Keys of another workspace are not read through this one.
  const std::string theirs = upload(client, stranger, homeWorkspace(client, stranger), "theirs");
  // The owner asking through their own workspace for the stranger's key gets no address.
  const json urls = bodyOf(api(client, owner, "/api/uploads/read", {{"workspaceId", ws}, {"keys", {theirs}}}))["urls"];
  EXPECT_TRUE(urls.empty());
}

TEST(Storage, FullStorageRefusesUploadsAndGrowingRows) {
  auto& env = serverEnv();
  auto client = env.client();
  const Session s = newAccount(client);
  const std::string ws = homeWorkspace(client, s);
  // 600 bytes are stored before the limits are set, so they already count.
  upload(client, s, ws, std::string(600, 'a'));
  setLimits(s, 1'000'000, 1000);

  // 600 used plus 500 more would be 1100, over the 1000 limit, so signing is refused and the reply
  // lists used, limit and add.
  const auto refused = sign(client, s, ws, newRowId(), "image/png", 500);
  ASSERT_EQ(refused.status, 413);
  EXPECT_EQ(bodyOf(refused)["error"], "quota_media");
  EXPECT_EQ(bodyOf(refused)["quota"]["used"], 600);
  EXPECT_EQ(bodyOf(refused)["quota"]["limit"], 1000);
  EXPECT_EQ(bodyOf(refused)["quota"]["add"], 500);
  // 600 plus 400 equals the limit exactly and is allowed, so the limit is inclusive.
  EXPECT_EQ(sign(client, s, ws, newRowId(), "image/png", 400).status, 200);

  // Rows: a change that grows past the note limit is refused, a shrinking one goes through.
  const std::string id = newRowId();
  ASSERT_EQ(push(client, s, attachmentChange(id, ws, std::nullopt, "k", false, std::string(2000, 'x')))["status"], "applied");
  const std::int64_t used = usage(client, s)["note"]["used"];
  // Leaves only 100 bytes of headroom for rows.
  setLimits(s, used + 100, 1000);
  // Base 1 is the version from the create; growing the pad by 500 characters needs more than the
  // 100 bytes left.
  const json grown = push(client, s, attachmentChange(id, ws, 1, "k", false, std::string(2500, 'x')));
  EXPECT_EQ(grown["status"], "quota_db");
  EXPECT_EQ(grown["code"], "quota_db");
  EXPECT_EQ(grown["quota"]["limit"], used + 100);
  EXPECT_GT(grown["quota"]["add"].get<std::int64_t>(), 100);
  EXPECT_EQ(usage(client, s)["note"]["used"], used) << "the refused row is not stored";
  // Still on base 1, because the refused push did not raise the version; the shrunk row fits.
  EXPECT_EQ(push(client, s, attachmentChange(id, ws, 1, "k", false, std::string(10, 'x')))["status"], "applied");
}

// Backdates an object by 25 hours so that purge treats it as old; returns the key so the call can
// wrap upload.
std::string ageObject(const std::string& key) {
  query("update app.objects set created_at = now() - interval '25 hours' where key = $1", {key});
  return key;
}

TEST(Storage, PurgeKeepsNamedAndRecentObjects) {
  auto& env = serverEnv();
  auto client = env.client();
  const Session s = newAccount(client);
  const std::string ws = homeWorkspace(client, s);
  // named is old but referenced by a live row; recent is unreferenced but new.
  const std::string named = ageObject(upload(client, s, ws, "named"));
  const std::string recent = upload(client, s, ws, "recent");
  const std::string orphan = ageObject(upload(client, s, ws, "orphan"));
  // orphan is old and unreferenced; dropped is old and referenced only by a deleted row; purge
  // removes both.
  const std::string dropped = ageObject(upload(client, s, ws, "dropped"));
  ASSERT_EQ(push(client, s, attachmentChange(newRowId(), ws, std::nullopt, named))["status"], "applied");
  ASSERT_EQ(push(client, s, attachmentChange(newRowId(), ws, std::nullopt, dropped, true))["status"], "applied");
  // Someone else's clean-up never reaches this workspace.
  const Session other = newAccount(client);
  // Another account's purge runs first and must leave every object of this workspace in place.
  ASSERT_EQ(api(client, other, "/api/uploads/purge", json::object()).status, 200);

  const auto purged = api(client, s, "/api/uploads/purge", json::object());
  ASSERT_EQ(purged.status, 200) << purged.body;
  EXPECT_EQ(bodyOf(purged)["deleted"], 2);
  // What is left is "named" and "recent": 5 plus 6 bytes.
  EXPECT_EQ(bodyOf(purged)["usage"]["media"]["used"], std::string("named").size() + std::string("recent").size());
  for (const auto& [key, kept] : std::vector<std::pair<std::string, bool>>{{named, true}, {recent, true}, {orphan, false}, {dropped, false}}) {
    EXPECT_EQ(std::filesystem::exists(env.server->blobDir() / key), kept) << key;
  }
}

TEST(Storage, CountersEqualARecountAfterAMixOfWork) {
  auto& env = serverEnv();
  auto client = env.client();
  const Session a = newAccount(client);
  const Session b = newAccount(client);
  const std::string wsA = homeWorkspace(client, a);
  const std::string wsB = homeWorkspace(client, b);
  // b writes into a's workspace too: that counts against a, who made it.
  query("insert into app.members (workspace_id, user_id, role) values ($1::uuid, $2::uuid, 'editor')", {wsA, b.userId});

  // A fixed seed makes the random sequence of work the same on every run.
  std::mt19937 random(20260101);
  std::vector<std::pair<std::string, std::int64_t>> rows;  // id, version
  std::vector<std::string> keys;
  for (int step = 0; step < 120; ++step) {
    const Session& who = random() % 2 ? a : b;
    // a only writes to its own workspace; b writes to either one.
    const std::string ws = who.userId == a.userId || random() % 2 ? wsA : wsB;
    const std::string pad(random() % 3000, 'r');
    switch (random() % 5) {
      case 0:
      case 1: {
        const std::string id = newRowId();
        if (push(client, who, attachmentChange(id, ws, std::nullopt, "", false, pad))["status"] == "applied") rows.push_back({id, 1});
        break;
      }
      case 2:
        if (!rows.empty()) {
          auto& [id, version] = rows[random() % rows.size()];
          // Edits are pushed by a into a's workspace, sometimes as deletes; the stored version
          // advances only when the push is applied.
          const json r = push(client, a, attachmentChange(id, wsA, version, "", random() % 3 == 0, pad));
          if (r["status"] == "applied") version = r["version"];
        }
        break;
      case 3:
        keys.push_back(upload(client, who, ws, std::string(1 + random() % 4000, 'm')));
        break;
      // Ages a random stored object and purges as the current user, so purges also change the
      // counters.
      default:
        if (!keys.empty()) ageObject(keys[random() % keys.size()]);
        EXPECT_EQ(api(client, who, "/api/uploads/purge", json::object()).status, 200);
        break;
    }
  }
  // Counts users whose stored usage counters differ from sums recomputed over the workspaces they
  // created; every user must match.
  const auto drift = serverEnv().db->query(
      "select count(*) from auth.users u "
      "where (app.usage_of(u.id) -> 'note' ->> 'used')::bigint <> coalesce((select sum(app.row_bytes(r.data)) from app.rows r "
      "  join app.workspaces w on w.id = r.workspace_id where w.created_by = u.id), 0) "
      "or (app.usage_of(u.id) -> 'media' ->> 'used')::bigint <> coalesce((select sum(o.size) from app.objects o "
      "  join app.workspaces w on w.id = o.workspace_id where w.created_by = u.id), 0)");
  ASSERT_TRUE(drift.ok()) << drift.error().message;
  EXPECT_EQ(drift->front().front(), "0");

  // Deleting a workspace gives its bytes back.
  query("delete from app.workspaces where id = $1::uuid", {wsB});
  const auto left = serverEnv().db->query(
      "select app.usage_of($1::uuid) -> 'note' ->> 'used', app.usage_of($1::uuid) -> 'media' ->> 'used'", {b.userId});
  ASSERT_TRUE(left.ok());
  EXPECT_EQ(left->front()[0], std::string("0"));
  EXPECT_EQ(left->front()[1], std::string("0"));
}

}  // namespace
}  // namespace vd::test
