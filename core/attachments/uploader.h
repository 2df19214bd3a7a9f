#pragma once
// The uploader: takes pictures and recordings for a note, keeps their bytes on the device at once
// (the blob area, so the note works offline), queues them for upload through signed URLs, and
// turns references ("att:" + id, "slocal:" + id) back into bytes: from the device, from the
// folder of files kept on this computer, or from the service. With the file target "local" new
// files stay on this computer only, sealed with the local file key, and are never uploaded.
//
// Lives on the engine thread; decoding, the network and the local folder work on the worker
// pool. Every callback comes back on the engine thread.
#include "core/attachments/local_files.h"
#include "core/attachments/prepare.h"
#include "core/backend/client.h"
#include "core/notes/repo.h"
#include "core/quota/quota_tracker.h"
#include "core/store/store.h"
#include "core/util/engine.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vd::attachments {

inline constexpr std::string_view kCloudPrefix = "att:";
inline constexpr std::string_view kLocalPrefix = "slocal:";

// The id a reference names: the text after "att:" or "slocal:", else the text itself.
std::string referenceId(std::string_view ref);
// "slocal:" keys stay as they are; anything else refers to the cloud.
std::string referenceOf(const json& row);

struct OpenedFile {
  std::string mime;
  FileBytes bytes;
  bool decrypted = false;  // it was sealed: forget it when the vault locks
};

struct UploaderDeps {
  Engine* engine = nullptr;
  store::Store* store = nullptr;
  notes::Repo* repo = nullptr;
  quota::QuotaTracker* quota = nullptr;         // optional
  LocalFiles* localFiles = nullptr;              // optional: the host's folder
  std::shared_ptr<const backend::BackendClient> client;  // none in the signed-out mode
  std::function<bool()> localTarget;             // the file target is "local"
  std::function<void(const std::string& id)> onChange;
  std::function<void(const Error& error, std::size_t blocked)> onQuota;
  // The workspace's upload policy: "plain", "seal" or "wait"; "plain" when empty.
  std::function<std::string(const std::string& workspaceId)> policy;
};

class Uploader {
 public:
  using RowDone = std::function<void(Result<json>)>;
  using Done = std::function<void(Result<void>)>;

  explicit Uploader(UploaderDeps deps);
  ~Uploader();
  Uploader(const Uploader&) = delete;
  Uploader& operator=(const Uploader&) = delete;

  // The new attachment row; errors "not an image", "unreadable image", size messages, a
  // storage-full error, "vault locked". Nothing is kept when they fail.
  void addImage(const std::string& noteId, const std::string& type, FileBytes bytes, RowDone done);
  // `recordedMs`: how long a recording made in the page ran (0 for a picked file); a WebM
  // recording is stored with that Duration written in.
  void addAudio(const std::string& noteId, const std::string& type, FileBytes bytes, double recordedMs, RowDone done);

  // Runs the upload queue; a call during a pass makes it run once more and answers after that.
  // Fails with the pass's error ("sign failed: <status>", "R2 upload failed: <status>", a
  // storage-full error).
  void flush(Done done = {});
  Result<std::size_t> blockedCount();
  void retryBlocked(std::function<void(Result<std::size_t>)> done);

  // The file a reference names, opened; nothing when it cannot be had (or opened).
  void resolve(const std::string& ref, std::function<void(Result<std::optional<OpenedFile>>)> done);
  void plainBytes(const std::string& id, std::function<void(Result<std::optional<OpenedFile>>)> done);
  // Marks a file uploaded plain for upload again (sealed where the workspace seals).
  void reseal(const std::string& id, std::function<void(Result<bool>)> done);
  void moveToCloud(const std::string& ref, RowDone done);
  // Asks the host's save dialog; "file not on this computer" without bytes.
  void saveCopy(const std::string& ref, Done done);
  // Asks the service to delete stored objects no row refers to: {deleted, ...} or
  // {deleted: 0, skipped: true} signed out, {deleted: 0, error: status} on failure.
  void purgeRemote(std::function<void(json)> done);

  static bool isLocal(std::string_view ref) { return ref.substr(0, kLocalPrefix.size()) == kLocalPrefix; }
  bool hasLocalFiles() const { return deps_.localFiles != nullptr; }

 private:
  struct Pass;
  template <typename Prepare>
  void prepareThenStore(const std::string& noteId, Prepare prepare, RowDone done);
  void store(const std::string& noteId, PreparedFile file, RowDone done);
  void storeLocal(const json& note, PreparedFile file, RowDone done);
  void startPass();
  void nextInPass(std::shared_ptr<Pass> pass);
  void finishPass(Result<void> outcome);
  void uploadOne(std::shared_ptr<Pass> pass, json row, store::Blob blob);
  // The stored bytes of an attachment: blob area, then the local folder, then the service.
  void bytesOf(const json& row, std::function<void(std::optional<store::Blob>)> done);
  std::optional<OpenedFile> open(const std::string& id, store::Blob blob);
  bool signedIn() const { return static_cast<bool>(deps_.client); }
  template <typename Work, typename Then>
  void background(Work work, Then then);

  UploaderDeps deps_;
  bool passing_ = false;
  bool again_ = false;
  std::vector<Done> waiting_;   // answered when the current pass (and its extra one) ends
  std::vector<Done> nextWaiting_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vd::attachments
