#pragma once
// Attachment uploads and downloads, and what each account may store:
//   POST /api/uploads/sign   {workspaceId, attachmentId, mime, size} -> {url, key, headers}
//                            (413 {error: "quota_media", quota} when media storage is full)
//   POST /api/uploads/read   {workspaceId, keys} -> {urls: {key: url}}
//   POST /api/uploads/purge  {} -> {deleted, usage}
//   PUT  /storage/v1/upload/<key>?expires=&sig=   the signed upload, written once
//   GET  /storage/v1/object/<key>?expires=&sig=   the signed download
// Callers are who their verified bearer token says; the workspace role decides the rest.
#include "core/util/time.h"
#include "server/auth_service.h"
#include "server/database.h"
#include "server/http.h"
#include "server/object_store.h"

#include <memory>

namespace vd::server {

inline constexpr std::uint64_t kMaxUploadBytes = 12'582'912;
inline constexpr std::int64_t kPutUrlSeconds = 15 * 60;
inline constexpr std::int64_t kGetUrlSeconds = 60 * 60;

class StorageService {
 public:
  StorageService(Database& db, const AuthService& auth, std::unique_ptr<LocalFolderStore> store, const Clock& clock)
      : db_(db), auth_(auth), store_(std::move(store)), clock_(clock) {}

  // Writes the configured default plan and limits where my_usage reads them.
  Result<void> publishDefaults(const ServerConfig& config);

  bool handles(const std::string& path) const;
  HttpResponse handle(const HttpRequest& request);

 private:
  HttpResponse sign(const std::string& userId, const json& body);
  HttpResponse read(const std::string& userId, const json& body);
  HttpResponse purge(const std::string& userId);
  HttpResponse upload(const HttpRequest& request, const std::string& key);
  HttpResponse download(const HttpRequest& request, const std::string& key);
  std::int64_t nowSeconds() const { return clock_.nowMs() / 1000; }

  Database& db_;
  const AuthService& auth_;
  std::unique_ptr<LocalFolderStore> store_;
  const Clock& clock_;
};

}  // namespace vd::server
