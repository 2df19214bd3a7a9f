/*
 * Handles attachment storage in two steps around the object store. A signed-in member asks sign
 * for a one-time PUT URL after role and quota checks. The client then PUTs to upload, which checks
 * the signature, writes the bytes once and records them in the database, removing them again if
 * the record fails. read signs GET URLs for the keys the database allows, download serves them
 * with headers that keep them inert, and purge deletes the objects the database releases.
 */
#include "server/storage_service.h"

#include "server/crypto_util.h"

#include <array>
#include <iostream>

namespace vd::server {
namespace {

constexpr std::string_view kUploadPrefix = "/storage/v1/upload/";
constexpr std::string_view kObjectPrefix = "/storage/v1/object/";

constexpr std::array<std::string_view, 10> kUploadTypes = {
    "image/png",  "image/jpeg", "image/webp", "image/gif",  "image/svg+xml",
    "audio/webm", "audio/ogg",  "audio/mp4",  "audio/mpeg", "application/octet-stream",
};

HttpResponse refuse(int status, const std::string& error, const std::string& message) {
  return HttpResponse::json(status, {{"error", error}, {"message", message}});
}

// Only the log gets the message; the client sees a generic 500.
HttpResponse internal(const Error& e) {
  std::cerr << "verdalis-server: storage: " << e.message << "\n";
  return refuse(500, "internal", "internal error");
}

// Returns "" for a missing or non-string field, which then fails the UUID or type checks.
std::string text(const json& body, const char* key) {
  return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : "";
}

// Accepts the 8-4-4-4-12 hex layout in either case; callers lower it first so keys and queries use
// one spelling.
bool isUuidText(const std::string& s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (c == '-')) return false;
    if (!dash && !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The workspace and attachment a key belongs to.
std::pair<std::string, std::string> keyParts(const std::string& key) { return {key.substr(0, 36), key.substr(37, 36)}; }

}  // namespace

// A single row with id true holds the defaults; the upsert replaces it on each load so the
// configuration wins.
Result<void> StorageService::publishDefaults(const ServerConfig& config) {
  VD_TRY(db_.query(
      "insert into app.storage_defaults (id, plan, label, note_limit, media_limit) values (true, $1, $2, $3::bigint, $4::bigint) "
      "on conflict (id) do update set plan = excluded.plan, label = excluded.label, note_limit = excluded.note_limit, "
      "media_limit = excluded.media_limit",
      {config.storagePlan, config.storageLabel, std::to_string(config.noteLimit), std::to_string(config.mediaLimit)}));
  return okResult();
}

bool StorageService::handles(const std::string& path) const {
  return path.rfind("/api/uploads/", 0) == 0 || path.rfind(kUploadPrefix, 0) == 0 || path.rfind(kObjectPrefix, 0) == 0;
}

HttpResponse StorageService::handle(const HttpRequest& request) {
  const std::string& path = request.path;
  // The signed addresses carry their own authorisation.
  if (path.rfind(kUploadPrefix, 0) == 0) {
    if (request.method != "PUT") return refuse(405, "method_not_allowed", "method not allowed").set("Allow", "PUT");
    return upload(request, path.substr(kUploadPrefix.size()));
  }
  if (path.rfind(kObjectPrefix, 0) == 0) {
    if (request.method != "GET" && request.method != "HEAD") {
      return refuse(405, "method_not_allowed", "method not allowed").set("Allow", "GET, HEAD");
    }
    return download(request, path.substr(kObjectPrefix.size()));
  }

  // Everything else is a POST with a JSON body and a bearer token.
  if (request.method != "POST") return refuse(405, "method_not_allowed", "method not allowed").set("Allow", "POST");
  const auto claims = auth_.bearer(request);
  if (!claims.ok()) return refuse(401, "unauthorized", claims.error().message);
  // A request without a token passes bearer but has no claims, and still must sign in.
  if (!*claims) return refuse(401, "unauthorized", "sign in first");
  const std::string& userId = (*claims)->userId;
  const json body = json::parse(request.body.empty() ? "{}" : request.body, nullptr, false);
  if (!body.is_object()) return refuse(400, "invalid", "the body must be a JSON object");
  if (path == "/api/uploads/sign") return sign(userId, body);
  if (path == "/api/uploads/read") return read(userId, body);
  if (path == "/api/uploads/purge") return purge(userId);
  return refuse(404, "not_found", "not found");
}

HttpResponse StorageService::sign(const std::string& userId, const json& body) {
  const std::string workspace = lower(text(body, "workspaceId"));
  const std::string attachment = lower(text(body, "attachmentId"));
  const std::string mime = text(body, "mime");
  if (!isUuidText(workspace) || !isUuidText(attachment)) return refuse(400, "invalid", "workspaceId and attachmentId must be UUIDs");
  if (std::find(kUploadTypes.begin(), kUploadTypes.end(), mime) == kUploadTypes.end()) {
    return refuse(400, "invalid", "this type of file cannot be uploaded");
  }
  const json& size = body.contains("size") ? body["size"] : json();
  // The signed read rejects zero and negatives before the unsigned read is compared with the
  // limit, so -1 never wraps into a huge size.
  if (!size.is_number_integer() || size.get<std::int64_t>() < 1 || size.get<std::uint64_t>() > kMaxUploadBytes) {
    return refuse(400, "invalid", "size must be 1 byte to 12 MiB");
  }
  const std::uint64_t bytes = size.get<std::uint64_t>();

  const auto role = db_.query("select app.role_in($1::uuid, $2::uuid)", {workspace, userId});
  if (!role.ok()) return internal(role.error());
  const SqlValue& r = role->empty() ? SqlValue() : role->front().front();
  // Only owners and editors may upload; a user with no role gets NULL and the same 403.
  if (!r || (*r != "owner" && *r != "editor")) return refuse(403, "forbidden", "no write access to this workspace");

  const auto refusal = db_.query("select app.storage_refusal($1::uuid, 'media', $2::bigint)", {workspace, std::to_string(bytes)});
  if (!refusal.ok()) return internal(refusal.error());
  // A non-NULL result is a JSON description of the quota that would be exceeded, passed back with
  // 413.
  if (const SqlValue& details = refusal->front().front(); details) {
    return HttpResponse::json(413, {{"error", "quota_media"}, {"quota", json::parse(*details)}});
  }

  // Sealed bytes are marked so that anyone reading the key knows not to show them as they are.
  std::string key = workspace + "/" + attachment + "/" + randomToken(16);
  if (mime == "application/octet-stream") key += ".bin";
  const SignedPut put = store_->signPut(key, mime, bytes, nowSeconds() + kPutUrlSeconds);
  return HttpResponse::json(200, {{"url", put.url}, {"key", key}, {"headers", put.headers}});
}

HttpResponse StorageService::read(const std::string& userId, const json& body) {
  const std::string workspace = lower(text(body, "workspaceId"));
  if (!isUuidText(workspace)) return refuse(400, "invalid", "workspaceId must be a UUID");
  const json keys = body.contains("keys") ? body["keys"] : json();
  if (!keys.is_array() || keys.size() > 1000) return refuse(400, "invalid", "keys must be a list of at most 1000");
  json wanted = json::array();
  for (const auto& key : keys) {
    // Keys of the wrong shape are dropped silently rather than failing the whole request.
    if (key.is_string() && isObjectKey(key.get<std::string>())) wanted.push_back(key);
  }
  const auto role = db_.query("select app.role_in($1::uuid, $2::uuid)", {workspace, userId});
  if (!role.ok()) return internal(role.error());
  // Any role is enough to ask; readable_keys decides key by key which of them may be read.
  if (role->empty() || !role->front().front()) return refuse(403, "forbidden", "not a member of this workspace");

  const auto readable = db_.query(
      "select k from app.readable_keys($1::uuid, $2::uuid, array(select jsonb_array_elements_text($3::jsonb))) k",
      {userId, workspace, wanted.dump()});
  if (!readable.ok()) return internal(readable.error());
  json urls = json::object();
  const std::int64_t expires = nowSeconds() + kGetUrlSeconds;
  for (const auto& row : *readable) {
    // Every URL in one reply shares one expiry.
    if (row.front()) urls[*row.front()] = store_->signGet(*row.front(), expires);
  }
  return HttpResponse::json(200, {{"urls", urls}});
}

HttpResponse StorageService::purge(const std::string& userId) {
  const auto keys = db_.query("select app.purge_objects($1::uuid)", {userId});
  if (!keys.ok()) return internal(keys.error());
  std::size_t deleted = 0;
  for (const auto& row : *keys) {
    if (!row.front()) continue;
    // The record is gone already; bytes that cannot be deleted now are only disk space.
    if (auto removed = store_->remove(*row.front()); !removed.ok()) {
      std::cerr << "verdalis-server: purge: " << removed.error().message << "\n";
    }
    ++deleted;
  }
  // A good moment to fold the account's usage deltas; a failure only leaves them for next time.
  (void)db_.query("select app.fold_usage($1::uuid)", {userId});
  // The reply carries the account's usage after the purge, or JSON null when none comes back.
  const auto usage = db_.query("select app.usage_of($1::uuid)", {userId});
  if (!usage.ok()) return internal(usage.error());
  const SqlValue& u = usage->empty() ? SqlValue() : usage->front().front();
  return HttpResponse::json(200, {{"deleted", deleted}, {"usage", u ? json::parse(*u) : json()}});
}

HttpResponse StorageService::upload(const HttpRequest& request, const std::string& key) {
  // Checked before the signature, so a malformed key answers 404 like an unknown one.
  if (!isObjectKey(key)) return refuse(404, "not_found", "not found");
  const std::string mime = request.header("content-type");
  // The check covers the type and length of this request, so a PUT whose Content-Type or body size
  // differs from what was signed is refused with 403.
  if (auto checked = store_->checkPut(key, request.query, mime, request.body.size(), nowSeconds()); !checked.ok()) {
    return refuse(403, checked.error().code, checked.error().message);
  }
  if (request.body.empty()) return refuse(400, "invalid", "empty upload");
  if (auto written = store_->writeOnce(key, request.body); !written.ok()) {
    if (written.error().code == "exists") return refuse(409, "exists", "this object is stored already");
    return internal(written.error());
  }
  const auto [workspace, attachment] = keyParts(key);
  const auto recorded = db_.query("select app.record_object($1, $2::uuid, $3::uuid, $4, $5::bigint, null)",
                                  {key, workspace, attachment, mime, std::to_string(request.body.size())});
  // Success is the text "stored"; any other value, a NULL or a failed query all lead to removing
  // the bytes just written.
  const SqlValue outcome = recorded.ok() && !recorded->empty() ? recorded->front().front() : SqlValue();
  if (outcome && *outcome == "stored") return HttpResponse::json(200, {{"key", key}});
  // Not recorded: the bytes must not stay behind uncounted.
  (void)store_->remove(key);
  if (!recorded.ok()) {
    // A workspace deleted meanwhile (foreign key) is as gone as one never there.
    if (recorded.error().code == "23503") return refuse(404, "not_found", "no such workspace");
    return internal(recorded.error());
  }
  if (outcome && *outcome == "quota_media") return refuse(413, "quota_media", "Media storage is full");
  // Any other outcome is taken to mean the object is recorded already.
  return refuse(409, "exists", "this object is stored already");
}

HttpResponse StorageService::download(const HttpRequest& request, const std::string& key) {
  if (!isObjectKey(key)) return refuse(404, "not_found", "not found");
  if (auto checked = store_->checkGet(key, request.query, nowSeconds()); !checked.ok()) {
    return refuse(403, checked.error().code, checked.error().message);
  }
  const auto file = store_->find(key);
  // The type served is the one recorded at upload, never one derived from the file.
  const auto type = db_.query("select mime from app.objects where key = $1", {key});
  // Bytes without a record, or a record without bytes, both answer 404.
  if (!file || !type.ok() || type->empty() || !type->front().front()) return refuse(404, "not_found", "not found");
  HttpResponse response;
  response.file = *file;
  // What users uploaded must never run as a page of this origin, nor be taken for another type.
  response.set("Content-Type", *type->front().front())
      .set("Content-Disposition", "attachment")
      .set("X-Content-Type-Options", "nosniff")
      .set("Content-Security-Policy", "default-src 'none'; sandbox")
      .set("Cache-Control", "private, max-age=3600");
  return response;
}

}  // namespace vd::server
