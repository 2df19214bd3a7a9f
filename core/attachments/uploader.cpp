/*
 * Adds prepared pictures and recordings to notes as attachment rows, uploads their bytes to the
 * service, and gets files back for display, saving or moving. Adding runs prepareImage or
 * prepareAudio on the worker pool, then store() writes the blob, an "upload:" marker and the row,
 * and calls flush(). Notes written to a local folder instead get a sealed file and a kLocalPrefix
 * key. flush() runs one pass at a time, guarded by passing_, again_, waiting_ and nextWaiting_.
 * Each pass signs, PUTs and records the key for each queued row in turn. Reading tries the stored
 * blob, then the folder, then the service, and open() unseals what the local file key can open.
 */
#include "core/attachments/uploader.h"

#include "core/attachments/local_file_key.h"
#include "core/attachments/media_types.h"
#include "core/backend/http.h"
#include "core/crypto/blob.h"
#include "core/crypto/envelope.h"
#include "core/util/uuid.h"

#include <deque>

namespace vd::attachments {
namespace {

// Shared by the upload PUT and the download GET, 120 seconds each.
constexpr std::chrono::milliseconds kTransferTimeout{120'000};

// substr clamps to the text's length, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// An empty result covers a non-object row, no r2_key, or a non-string key; store() and
// moveToCloud() write "" to mean "not uploaded yet".
std::string keyOf(const json& row) {
  const json& key = row.is_object() && row.contains("r2_key") ? row["r2_key"] : json();
  return key.is_string() ? key.get<std::string>() : "";
}

// Reads a meta flag: a failed read, no entry, null or false count as unset; any other value counts
// as set, including the quota details object stored under "uploadq:".
bool truthy(const Result<std::optional<json>>& meta) {
  if (!meta.ok() || !*meta) return false;
  const json& v = **meta;
  return !(v.is_null() || (v.is_boolean() && !v.get<bool>()));
}

// Types that say nothing about the content, so callers fall back to another type or to sniffing.
bool isPlaceholderType(std::string_view mime) {
  return mime.empty() || mime == kSealedMime || mime == "binary/octet-stream";
}

// Only the first kSniffBytes bytes are examined; a file that isn't recognised gets the fallback.
std::string sniffedOr(const FileBytes& bytes, std::string_view fallback) {
  const auto sniffed = sniffType(std::span<const std::uint8_t>(bytes.data(), std::min(bytes.size(), kSniffBytes)));
  return sniffed ? *sniffed : std::string(fallback);
}

// The details mark the error as caused by the locked vault, with reason "locked".
Error lockedError() { return Error::make("LOCKED", "vault locked", {{"locked", true}, {"reason", "locked"}}); }

// Points every picture and voice note of the document that shows "slocal:" + id at "att:" + id.
bool pointAtCloud(json& doc, const std::string& id) {
  bool changed = false;
  // Depth-first walk with an explicit stack of pointers. Only an existing src value is overwritten
  // and no content array changes size, so the queued pointers stay valid.
  std::vector<json*> todo = {&doc};
  while (!todo.empty()) {
    json* node = todo.back();
    todo.pop_back();
    if (!node->is_object()) continue;
    const std::string type = node->value("type", "");
    if ((type == "image" || type == "audio") && node->contains("attrs") && (*node)["attrs"].is_object()) {
      json& attrs = (*node)["attrs"];
      // A missing or non-string src yields null or a non-matching value and is left alone.
      if (attrs.value("src", json()) == std::string(kLocalPrefix) + id) {
        attrs["src"] = std::string(kCloudPrefix) + id;
        changed = true;
      }
    }
    // Only "content" arrays are descended; nodes under other keys are not searched.
    if (node->contains("content") && (*node)["content"].is_array()) {
      for (auto& child : (*node)["content"]) todo.push_back(&child);
    }
  }
  // Tells moveToCloud whether the note body needs saving.
  return changed;
}

// The outcome of uploading one file, decided on the worker pool.
struct Sent {
  std::string key;          // uploaded under this key
  json quota;               // refused for media storage: the details (or true)
  // Set when signing or the PUT failed; the pass stops with it.
  std::optional<Error> error;
  // Set together with error when signing answered "signed_out"; the completion checks this first
  // and ends the pass as a success.
  bool signedOut = false;
};

}  // namespace

// Strips either prefix; anything else is taken as a bare id, e.g. kCloudPrefix + "abc" gives
// "abc".
std::string referenceId(std::string_view ref) {
  if (startsWith(ref, kCloudPrefix)) return std::string(ref.substr(kCloudPrefix.size()));
  if (startsWith(ref, kLocalPrefix)) return std::string(ref.substr(kLocalPrefix.size()));
  return std::string(ref);
}

// A folder key already is the reference; any other row, uploaded or not, is referenced as
// kCloudPrefix + id.
std::string referenceOf(const json& row) {
  const std::string key = keyOf(row);
  if (startsWith(key, kLocalPrefix)) return key;
  return std::string(kCloudPrefix) + row.value("id", "");
}

// The rows picked at the start of a pass, consumed from the front. It is shared so it lives on
// through the asynchronous upload callbacks.
struct Uploader::Pass {
  std::deque<json> rows;
};

Uploader::Uploader(UploaderDeps deps) : deps_(std::move(deps)) {}

Uploader::~Uploader() { *alive_ = false; }

template <typename Work, typename Then>
void Uploader::background(Work work, Then then) {
  // The completion holds only a weak reference to alive_. Once the Uploader and its alive_ are
  // destroyed, lock() fails and `then` never runs, so no callback touches a dead object.
  deps_.engine->background(std::move(work), [alive = std::weak_ptr<bool>(alive_), then = std::move(then)](auto result) mutable {
    if (alive.lock()) then(std::move(result));
  });
}

// ---- adding files ---------------------------------------------------------------------------------

// Preparing runs on the worker pool (decoding pictures, writing a recording's Duration, which
// copies it once); storing goes back to the engine thread.
template <typename Prepare>
void Uploader::prepareThenStore(const std::string& noteId, Prepare prepare, RowDone done) {
  // A preparation error goes straight to done; nothing is stored and no quota is reserved.
  background(std::move(prepare), [this, noteId, done = std::move(done)](Result<PreparedFile> prepared) mutable {
    if (!prepared.ok()) return done(prepared.takeError());
    store(noteId, std::move(*prepared), std::move(done));
  });
}

void Uploader::addImage(const std::string& noteId, const std::string& type, FileBytes bytes, RowDone done) {
  prepareThenStore(noteId, [type, bytes = std::move(bytes)]() mutable { return prepareImage(type, std::move(bytes)); },
                   std::move(done));
}

void Uploader::addAudio(const std::string& noteId, const std::string& type, FileBytes bytes, double recordedMs,
                        RowDone done) {
  prepareThenStore(
      noteId, [type, bytes = std::move(bytes), recordedMs]() mutable { return prepareAudio(type, std::move(bytes), recordedMs); },
      std::move(done));
}

// Checks the note, picks the folder or the cloud path, and reports the new row without waiting for
// its upload.
void Uploader::store(const std::string& noteId, PreparedFile file, RowDone done) {
  auto note = deps_.store->get("notes", noteId);
  if (!note.ok()) return done(note.takeError());
  // A missing note, a note of another workspace and a deleted note all report not_found.
  if (!*note || (*note)->value("workspace_id", "") != deps_.repo->workspaceId() || (*note)->value("deleted", false)) {
    return done(Error::make("not_found", "notes/" + noteId + " not found"));
  }
  // A personally sealed note takes only sealed files, which need the unlocked vault.
  if (crypto::isEnvelopeV1((*note)->value("body", json()))) return done(lockedError());
  // localTarget is asked on each call, so the same Uploader can store to the folder or the cloud.
  if (deps_.localTarget && deps_.localTarget()) return storeLocal(**note, std::move(file), std::move(done));

  const auto size = static_cast<std::int64_t>(file.bytes.size());
  // Reserves the prepared size in bytes before anything is written; the reservation is released if
  // the batch fails.
  if (deps_.quota) {
    if (auto reserved = deps_.quota->reserve("media", size); !reserved.ok()) return done(reserved.takeError());
  }
  const std::string id = newUuid();
  // An empty r2_key marks the row as not uploaded; it is replaced once a pass uploads the bytes.
  json fields = {{"id", id}, {"note_id", noteId}, {"mime", file.mime}, {"size", size}, {"r2_key", ""},
                 {"width", file.width ? json(*file.width) : json()}, {"height", file.height ? json(*file.height) : json()}};
  json row;
  // If any step fails, VD_TRY returns its error out of the batch and the reservation is released
  // below.
  auto stored = deps_.store->batch([&]() -> Result<void> {
    VD_TRY_VOID(deps_.store->putBlob(id, {file.mime, std::move(file.bytes)}));
    // This marker is what startPass looks for to queue the row.
    VD_TRY_VOID(deps_.store->setMeta("upload:" + id, true));
    row = VD_TRY(deps_.repo->createAttachment(std::move(fields)));
    return okResult();
  });
  if (!stored.ok()) {
    if (deps_.quota) deps_.quota->release("media", size);
    return done(stored.takeError());
  }
  flush();  // offline or refused, the file waits in the queue
  // done gets the row whether or not the upload has happened; offline, the row simply stays
  // queued.
  done(std::move(row));
}

// Seals the bytes with the local file key, bound to the id, workspace and type, and writes them to
// the folder. The row records kSealedMime, null width and height, and a kLocalPrefix key, so
// upload passes skip it.
void Uploader::storeLocal(const json& note, PreparedFile file, RowDone done) {
  if (!deps_.localFiles) return done(Error::make("host", "local files are not available"));
  const std::string id = newUuid();
  const std::string workspace = note.value("workspace_id", "");
  // A failure to get the local file key ends here before anything is written.
  auto key = localFileKey(*deps_.store);
  if (!key.ok()) return done(key.takeError());
  auto sealed = crypto::sealBlob(*key, id, kLocalFileKeyId, workspace, file.mime, file.bytes);
  if (!sealed.ok()) return done(sealed.takeError());
  FileBytes bytes(sealed->begin(), sealed->end());
  // The folder first: a file the folder refused leaves no row pointing at it.
  background([files = deps_.localFiles, workspace, id, bytes]() { return files->write(workspace, id, bytes); },
             [this, id, workspace, noteId = note.value("id", ""), bytes, done = std::move(done)](Result<void> written) mutable {
               // If the folder write fails, nothing is stored, so no row refers to a missing file.
               if (!written.ok()) return done(written.takeError());
               json row;
               auto stored = deps_.store->batch([&]() -> Result<void> {
                 // The size recorded is that of the sealed bytes, not of the prepared file.
                 const auto size = static_cast<std::int64_t>(bytes.size());
                 VD_TRY_VOID(deps_.store->putBlob(id, {std::string(kSealedMime), std::move(bytes)}));
                 row = VD_TRY(deps_.repo->createAttachment({{"id", id}, {"note_id", noteId}, {"mime", kSealedMime},
                                                            {"size", size}, {"width", nullptr}, {"height", nullptr},
                                                            {"r2_key", std::string(kLocalPrefix) + id}}));
                 return okResult();
               });
               if (!stored.ok()) {
                 // The row could not be stored, so the file just written is removed in the
                 // background; the result of that removal is ignored.
                 deps_.engine->background([files = deps_.localFiles, workspace, id] { return files->remove(workspace, id); },
                                          [](Result<void>) {});
                 return done(stored.takeError());
               }
               done(std::move(row));
             });
}

// ---- the upload queue ---------------------------------------------------------------------------

void Uploader::flush(Done done) {
  // A pass reads its rows once at its start, so rows added meanwhile could be missed. Instead of
  // running two passes at once, another pass is requested and done waits for that one.
  if (passing_) {
    again_ = true;
    if (done) nextWaiting_.push_back(std::move(done));
    return;
  }
  // No pass is running: this call's done waits on the pass it starts now.
  passing_ = true;
  if (done) waiting_.push_back(std::move(done));
  startPass();
}

void Uploader::startPass() {
  // Signed out, the pass ends successfully at once and every row keeps its markers.
  if (!signedIn()) return finishPass(okResult());
  auto rows = deps_.store->all("attachments");
  if (!rows.ok()) return finishPass(rows.takeError());
  auto pass = std::make_shared<Pass>();
  for (json& row : *rows) {
    // Deleted rows and rows whose file lives in the local folder are never uploaded.
    if (row.value("deleted", false) || startsWith(keyOf(row), kLocalPrefix)) continue;
    const std::string id = row.value("id", "");
    // A row is queued only with "upload:" set and no quota refusal under "uploadq:". For example,
    // upload true with uploadq holding quota details is skipped until retryBlocked clears it.
    if (!truthy(deps_.store->getMeta("upload:" + id)) || truthy(deps_.store->getMeta("uploadq:" + id))) continue;
    pass->rows.push_back(std::move(row));
  }
  nextInPass(std::move(pass));
}

// Uploads one row at a time. The loop skips rows that can't go now, and each uploadOne completion
// calls back here for the next row.
void Uploader::nextInPass(std::shared_ptr<Pass> pass) {
  while (!pass->rows.empty()) {
    json row = std::move(pass->rows.front());
    pass->rows.pop_front();
    auto blob = deps_.store->getBlob(row.value("id", ""));
    // A blob read error ends the whole pass; the rows left stay queued.
    if (!blob.ok()) return finishPass(blob.takeError());
    if (!*blob) continue;  // bytes not on this device: another device uploads them
    // Without a policy callback every workspace counts as "plain".
    const std::string policy = deps_.policy ? deps_.policy(row.value("workspace_id", "")) : "plain";
    // Sealing for the workspace needs its key, which the keyring brings; until then it waits.
    if (policy != "plain") continue;
    return uploadOne(std::move(pass), std::move(row), std::move(**blob));
  }
  finishPass(okResult());
}

void Uploader::uploadOne(std::shared_ptr<Pass> pass, json row, store::Blob blob) {
  const std::string id = row.value("id", "");
  // A row without a type is signed as kSealedMime.
  const std::string mime = row.value("mime", std::string(kSealedMime));
  const auto size = static_cast<std::int64_t>(blob.bytes.size());
  background(
      [client = deps_.client, workspace = row.value("workspace_id", ""), id, mime, bytes = std::move(blob.bytes)]() {
        Sent sent;
        // Asks the service for an upload URL, sending the workspace, the attachment id, its type
        // and its size.
        auto signedUrl = client->api("/api/uploads/sign", {{"workspaceId", workspace}, {"attachmentId", id}, {"mime", mime},
                                                           {"size", bytes.size()}});
        if (!signedUrl.ok()) {
          sent.signedOut = signedUrl.error().code == "signed_out";
          sent.error = Error::make("sign_failed", "sign failed: " + signedUrl.error().code);
          return sent;
        }
        const json& body = signedUrl->body;
        // Only a 413 carrying error "quota_media" is a quota refusal. The quota details are kept,
        // or true when they are missing or null.
        if (signedUrl->status == 413 && body.is_object() && body.value("error", "") == "quota_media") {
          sent.quota = body.contains("quota") && !body["quota"].is_null() ? body["quota"] : json(true);
          return sent;
        }
        // Any other non-2xx answer, or an answer without string url and key, is a signing failure
        // carrying the status.
        if (signedUrl->status < 200 || signedUrl->status >= 300 || !body.is_object() || !body.contains("url") ||
            !body["url"].is_string() || !body.contains("key") || !body["key"].is_string()) {
          sent.error = Error::make("sign_failed", "sign failed: " + std::to_string(signedUrl->status));
          return sent;
        }
        backend::HttpRequest put;
        put.method = "PUT";
        put.url = body["url"].get<std::string>();
        // Only headers with string values from the signing answer are sent with the PUT.
        if (body.contains("headers") && body["headers"].is_object()) {
          for (const auto& [name, value] : body["headers"].items()) {
            if (value.is_string()) put.headers.emplace_back(name, value.get<std::string>());
          }
        }
        put.body = std::string(bytes.begin(), bytes.end());
        put.timeout = kTransferTimeout;
        auto stored = backend::httpRequest(put);
        // Both a transport error and a non-success status count as failed, reporting the status or
        // the error code.
        if (!stored.ok() || !stored->success()) {
          sent.error = Error::make("upload_failed", "R2 upload failed: " + (stored.ok() ? std::to_string(stored->status)
                                                                                       : stored.error().code));
          return sent;
        }
        // The stored key comes from the signing answer; the PUT's answer supplies none.
        sent.key = body["key"].get<std::string>();
        return sent;
      },
      [this, pass, id, size](Sent sent) mutable {
        if (sent.signedOut) return finishPass(okResult());
        // Any failure ends the pass; the remaining rows wait for the next flush.
        if (sent.error) return finishPass(std::move(*sent.error));
        // Storing the details under "uploadq:" keeps the row out of later passes. The pass then
        // ends with the quota error, and the rows behind this one wait too.
        if (!sent.quota.is_null()) {
          (void)deps_.store->setMeta("uploadq:" + id, sent.quota);
          // Built from the details alone; when a quota tracker exists, its fail() result replaces
          // it and the tracker is refreshed.
          Error refused = quota::quotaError("media", sent.quota.is_object() ? sent.quota : json());
          if (deps_.quota) {
            refused = deps_.quota->fail("media", size, sent.quota.is_object() ? sent.quota : json());
            deps_.quota->refresh(true);
          }
          // onQuota receives the refusal and the number of blocked rows, or 0 when counting fails.
          if (deps_.onQuota) deps_.onQuota(refused, blockedCount().ok() ? *blockedCount() : 0);
          return finishPass(std::move(refused));
        }
        // The key is saved before the marker is cleared, so a failed update leaves the row queued
        // for another try.
        auto updated = deps_.repo->updateAttachment(id, {{"r2_key", sent.key}});
        if (!updated.ok()) return finishPass(updated.takeError());
        (void)deps_.store->setMeta("upload:" + id, false);
        if (deps_.onChange) deps_.onChange(id);
        // Continues with the next row of the same pass.
        nextInPass(std::move(pass));
      });
}

// Answers the waiters of the pass that just ended. If another pass was requested, the waiters
// queued meanwhile move to it and it starts at once, with passing_ kept true. For example,
// flush(A) starts a pass, flush(B) arrives during it, A gets this outcome and a new pass starts
// for B.
void Uploader::finishPass(Result<void> outcome) {
  auto answered = std::move(waiting_);
  waiting_.clear();
  if (again_) {
    again_ = false;
    waiting_ = std::move(nextWaiting_);
    nextWaiting_.clear();
    for (auto& done : answered) done(outcome);
    return startPass();
  }
  // Cleared before the waiters run, so a waiter that calls flush starts a fresh pass.
  passing_ = false;
  for (auto& done : answered) done(outcome);
}

// Counts non-deleted rows whose "uploadq:" marker is set.
Result<std::size_t> Uploader::blockedCount() {
  std::size_t count = 0;
  for (const json& row : VD_TRY(deps_.store->all("attachments"))) {
    if (!row.value("deleted", false) && truthy(deps_.store->getMeta("uploadq:" + row.value("id", "")))) ++count;
  }
  return count;
}

// Clears every set "uploadq:" marker, deleted rows included, then flushes. done gets the number
// cleared whatever the flush outcome. A failed write stops at once with that error, and the
// markers already cleared stay cleared.
void Uploader::retryBlocked(std::function<void(Result<std::size_t>)> done) {
  std::size_t cleared = 0;
  auto rows = deps_.store->all("attachments");
  if (!rows.ok()) return done(rows.takeError());
  for (const json& row : *rows) {
    const std::string key = "uploadq:" + row.value("id", "");
    if (!truthy(deps_.store->getMeta(key))) continue;
    if (auto reset = deps_.store->setMeta(key, false); !reset.ok()) return done(reset.takeError());
    ++cleared;
  }
  flush([cleared, done = std::move(done)](Result<void>) { done(cleared); });
}

// ---- getting files back -------------------------------------------------------------------------

void Uploader::bytesOf(const json& row, std::function<void(std::optional<store::Blob>)> done) {
  // Looks first in the store, then in the local folder when there is one, then on the service. A
  // blob read error is treated like a missing blob.
  const std::string id = row.value("id", "");
  auto blob = deps_.store->getBlob(id);
  if (blob.ok() && *blob) return done(std::move(**blob));
  const std::string key = keyOf(row);
  const std::string workspace = row.value("workspace_id", "");
  using Found = std::function<void(std::optional<store::Blob>)>;
  // Asks the service for a read URL for the row's key, then GETs it; fetched bytes are kept under
  // the row's type.
  const auto fromService = [this, id, key, workspace, mime = row.value("mime", "")](Found found) {
    // Signed out, never uploaded, or living in the folder: the service has nothing to give.
    if (!signedIn() || key.empty() || startsWith(key, kLocalPrefix)) return found(std::nullopt);
    background(
        [client = deps_.client, workspace, key]() -> std::optional<FileBytes> {
          auto read = client->api("/api/uploads/read", {{"workspaceId", workspace}, {"keys", {key}}});
          // Only status 200 with an object body counts; the URL must come back under the same key.
          if (!read.ok() || read->status != 200 || !read->body.is_object()) return std::nullopt;
          const json urls = read->body.value("urls", json::object());
          if (!urls.is_object() || !urls.contains(key) || !urls[key].is_string()) return std::nullopt;
          backend::HttpRequest get;
          get.url = urls[key].get<std::string>();
          get.timeout = kTransferTimeout;
          auto got = backend::httpRequest(get);
          // An empty body counts as not found.
          if (!got.ok() || !got->success() || got->body.empty()) return std::nullopt;
          return FileBytes(got->body.begin(), got->body.end());
        },
        [this, id, mime, found](std::optional<FileBytes> bytes) mutable {
          if (!bytes) return found(std::nullopt);
          store::Blob fetched{mime, std::move(*bytes)};
          // Kept, so each file crosses the network once per device.
          (void)deps_.store->putBlob(id, fetched);
          found(std::move(fetched));
        });
  };
  // Without folder access, only the service is left to try.
  if (!deps_.localFiles) return fromService(std::move(done));
  background(
      [files = deps_.localFiles, workspace, id, local = startsWith(key, kLocalPrefix)]() -> std::optional<FileBytes> {
        if (!local) {
          auto present = files->exists(workspace, id);
          if (!present.ok() || !*present) return std::nullopt;
        }
        auto read = files->read(workspace, id);
        if (!read.ok() || !*read || (*read)->empty()) return std::nullopt;
        return std::move(**read);
      },
      [this, id, fromService, done](std::optional<FileBytes> bytes) mutable {
        // Nothing usable in the folder, so the service is tried next.
        if (!bytes) return fromService(std::move(done));
        // Folder files are sealed, so they are cached under kSealedMime.
        store::Blob found{std::string(kSealedMime), std::move(*bytes)};
        (void)deps_.store->putBlob(id, found);
        done(std::move(found));
      });
}

// Unsealed bytes come back unchanged with decrypted false. Sealed bytes open only under the local
// file key, bound to this id; any other key, or a failure, gives nothing.
std::optional<OpenedFile> Uploader::open(const std::string& id, store::Blob blob) {
  const auto header = crypto::parseBlob(blob.bytes);
  if (!header) return OpenedFile{blob.mime, std::move(blob.bytes), false};
  // Sealed: opened by the key its header names. Workspace and vault keys come with the keyring
  // and the vault; what this device cannot open is shown as missing.
  if (header->keyId != kLocalFileKeyId) return std::nullopt;
  auto key = localFileKey(*deps_.store);
  if (!key.ok()) return std::nullopt;
  auto opened = crypto::openBlob(*key, id, blob.bytes);
  if (!opened.ok()) return std::nullopt;
  OpenedFile file{opened->mime, FileBytes(opened->content.begin(), opened->content.end()), true};
  // A placeholder type inside the seal is replaced by a sniffed one.
  if (isPlaceholderType(file.mime)) file.mime = sniffedOr(file.bytes, kSealedMime);
  return file;
}

// Accepts either prefix or a bare id. For unsealed files with a placeholder type, the row's type
// is used unless it is empty or kSealedMime; otherwise the bytes are sniffed.
void Uploader::resolve(const std::string& ref, std::function<void(Result<std::optional<OpenedFile>>)> done) {
  const std::string id = referenceId(ref);
  auto row = deps_.store->get("attachments", id);
  if (!row.ok()) return done(row.takeError());
  // Unknown references resolve to nothing.
  if (!*row) return done(std::optional<OpenedFile>());
  bytesOf(**row, [this, id, rowMime = (*row)->value("mime", ""), done = std::move(done)](std::optional<store::Blob> blob) {
    if (!blob) return done(std::optional<OpenedFile>());
    auto file = open(id, std::move(*blob));
    if (file && !file->decrypted && isPlaceholderType(file->mime)) {
      file->mime = rowMime != kSealedMime && !rowMime.empty() ? rowMime : sniffedOr(file->bytes, kSealedMime);
    }
    done(std::move(file));
  });
}

// Takes a bare id. For unsealed files the type is always overridden: first a non-placeholder row
// type, then a non-placeholder stored type, then a sniffed one. For example, a row saying
// "image/webp" wins over a blob stored as "binary/octet-stream".
void Uploader::plainBytes(const std::string& id, std::function<void(Result<std::optional<OpenedFile>>)> done) {
  auto row = deps_.store->get("attachments", id);
  if (!row.ok()) return done(row.takeError());
  if (!*row) return done(std::optional<OpenedFile>());
  bytesOf(**row, [this, id, rowMime = (*row)->value("mime", ""), done = std::move(done)](std::optional<store::Blob> blob) {
    if (!blob) return done(std::optional<OpenedFile>());
    // Read before open() moves the blob away.
    const std::string storedType = blob->mime;
    auto file = open(id, std::move(*blob));
    if (file && !file->decrypted) {
      file->mime = !isPlaceholderType(rowMime) ? rowMime
                   : !isPlaceholderType(storedType) ? storedType
                                                    : sniffedOr(file->bytes, kSealedMime);
    }
    done(std::move(file));
  });
}

// Only live rows with a non-empty key not ending in ".bin" qualify; the rest answer false. It
// needs the bytes on hand and only marks the row for upload. The upload itself waits for the next
// flush.
void Uploader::reseal(const std::string& id, std::function<void(Result<bool>)> done) {
  auto row = deps_.store->get("attachments", id);
  if (!row.ok()) return done(row.takeError());
  const std::string key = *row ? keyOf(**row) : "";
  if (!*row || (*row)->value("deleted", false) || key.empty() || key.ends_with(".bin")) return done(false);
  bytesOf(**row, [this, id, done = std::move(done)](std::optional<store::Blob> blob) {
    if (!blob) return done(Error::make("attachment_unavailable", "attachment unavailable"));
    auto marked = deps_.store->setMeta("upload:" + id, true);
    if (!marked.ok()) return done(marked.takeError());
    done(true);
  });
}

void Uploader::moveToCloud(const std::string& ref, RowDone done) {
  const std::string id = referenceId(ref);
  auto row = deps_.store->get("attachments", id);
  if (!row.ok()) return done(row.takeError());
  if (!*row || (*row)->value("deleted", false)) return done(Error::make("missing", "missing"));
  if (!signedIn()) return done(Error::make("signed_out", "sign in to move to the cloud"));
  // The row is copied, since the lambda outlives the lookup result.
  bytesOf(**row, [this, id, row = **row, done = std::move(done)](std::optional<store::Blob> blob) mutable {
    if (!blob) return done(Error::make("not_here", "file not on this computer"));
    // Clearing the folder key puts the row back on the cloud path, so the flush below picks it up.
    auto cleared = deps_.store->batch([&]() -> Result<void> {
      VD_TRY(deps_.repo->updateAttachment(id, {{"r2_key", ""}}));
      return deps_.store->setMeta("upload:" + id, true);
    });
    if (!cleared.ok()) return done(cleared.takeError());
    auto afterBody = [this, id, row, done = std::move(done)]() mutable {
      flush([this, id, row, done = std::move(done)](Result<void>) mutable {
        auto now = deps_.store->get("attachments", id);
        if (!now.ok()) return done(now.takeError());
        const std::string key = *now ? keyOf(**now) : "";
        // The file was not uploaded, so the folder copy stays.
        if (key.empty() || startsWith(key, kLocalPrefix)) return done(Error::make("upload", "upload did not finish"));
        // Only now that the service has it does the copy on this computer go.
        if (!deps_.localFiles) {
          if (deps_.onChange) deps_.onChange(id);
          return done(**now);
        }
        background([files = deps_.localFiles, workspace = row.value("workspace_id", ""), id] { return files->remove(workspace, id); },
                   [this, id, moved = **now, done = std::move(done)](Result<void>) mutable {
                     if (deps_.onChange) deps_.onChange(id);
                     done(std::move(moved));
                   });
      });
    };
    // A non-string note_id is treated as none.
    const std::string noteId = row.value("note_id", json()).is_string() ? row["note_id"].get<std::string>() : "";
    auto note = noteId.empty() ? Result<std::optional<json>>(std::optional<json>()) : deps_.store->get("notes", noteId);
    json body = note.ok() && *note ? (*note)->value("body", json()) : json();
    // The body is left alone when the note is missing, belongs to another workspace, or refers to
    // no local copy of this file.
    if (!note.ok() || !*note || (*note)->value("workspace_id", "") != deps_.repo->workspaceId() || !pointAtCloud(body, id)) {
      return afterBody();
    }
    // The flush runs whether or not saving the body succeeded, so the document may point at the
    // cloud before the upload finishes.
    deps_.repo->updateNote(noteId, {{"body", body}}, [afterBody = std::move(afterBody)](Result<json>) mutable { afterBody(); });
  });
}

// Uses plainBytes for the type and names the copy "attachment" plus the extension for that type.
void Uploader::saveCopy(const std::string& ref, Done done) {
  plainBytes(referenceId(ref), [this, done = std::move(done)](Result<std::optional<OpenedFile>> file) {
    if (!file.ok()) return done(file.takeError());
    if (!*file) return done(Error::make("not_here", "file not on this computer"));
    if (!deps_.localFiles) return done(Error::make("host", "save dialog is not available"));
    background(
        [files = deps_.localFiles, name = "attachment" + extensionFor((*file)->mime), bytes = std::move((*file)->bytes)] {
          return files->saveCopy(name, bytes);
        },
        [done](Result<void> saved) { done(std::move(saved)); });
  });
}

// Always answers with JSON: skipped when signed out, an error code or status on failure, otherwise
// the service's body. Only after a 2xx answer is the quota refreshed.
void Uploader::purgeRemote(std::function<void(json)> done) {
  if (!signedIn()) return done(json{{"deleted", 0}, {"skipped", true}});
  background([client = deps_.client] { return client->api("/api/uploads/purge", json::object()); },
             [this, done = std::move(done)](Result<backend::BackendClient::ApiAnswer> answer) {
               if (!answer.ok()) return done(json{{"deleted", 0}, {"error", answer.error().code}});
               if (answer->status < 200 || answer->status >= 300) return done(json{{"deleted", 0}, {"error", answer->status}});
               if (deps_.quota) deps_.quota->refresh(true);
               done(answer->body.is_object() ? answer->body : json{{"deleted", 0}});
             });
}

}  // namespace vd::attachments
