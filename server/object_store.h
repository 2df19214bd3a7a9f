#pragma once
// Where uploaded attachment bytes live. Clients never reach a store directly with their own
// credentials: the server hands out signed, expiring URLs for one PUT of one object and for
// reading it. One interface so a deployment that outgrows one machine can put another store
// behind it; the local folder is the default.
#include "core/util/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vd::server {

struct SignedPut {
  std::string url;
  json headers;  // to send with the PUT, exactly
};

class ObjectStore {
 public:
  virtual ~ObjectStore() = default;
  virtual SignedPut signPut(const std::string& key, const std::string& mime, std::uint64_t size,
                            std::int64_t expiresAt) const = 0;
  virtual std::string signGet(const std::string& key, std::int64_t expiresAt) const = 0;
  // A key never stored, or removed already, is success.
  virtual Result<void> remove(const std::string& key) = 0;
};

// Objects as files under one folder: "<blob dir>/<workspace>/<attachment>/<name>". The PUT and
// GET go to this server ("/storage/v1/upload/<key>", "/storage/v1/object/<key>"), whose
// handlers check the signatures made here.
class LocalFolderStore final : public ObjectStore {
 public:
  // signingKey: at least 32 bytes; publicUrl: how clients reach this server.
  static Result<std::unique_ptr<LocalFolderStore>> open(std::filesystem::path dir, std::string signingKey,
                                                        std::string publicUrl);

  SignedPut signPut(const std::string& key, const std::string& mime, std::uint64_t size,
                    std::int64_t expiresAt) const override;
  std::string signGet(const std::string& key, std::int64_t expiresAt) const override;
  Result<void> remove(const std::string& key) override;

  // The checks of a signed URL: "bad_signature" or "expired" (code), for the request's own
  // query and, for a PUT, the content type and length it carries.
  Result<void> checkPut(const std::string& key, std::string_view query, const std::string& mime, std::uint64_t size,
                        std::int64_t nowSeconds) const;
  Result<void> checkGet(const std::string& key, std::string_view query, std::int64_t nowSeconds) const;

  // Writes the bytes under the key unless it exists ("exists"): to a temporary file first,
  // flushed to the disk, then linked in place, so a reader never sees half an object and a key
  // is never overwritten.
  Result<void> writeOnce(const std::string& key, std::string_view bytes);
  // The file of a stored object, or nothing.
  std::optional<std::filesystem::path> find(const std::string& key) const;

 private:
  LocalFolderStore(std::filesystem::path dir, std::string signingKey, std::string publicUrl);
  std::string signature(std::string_view what) const;

  const std::filesystem::path dir_;
  const std::string signingKey_;
  const std::string publicUrl_;
};

// "<workspace uuid>/<attachment uuid>/<22 base64url characters>", optionally ".bin": the only
// keys this server makes, so nothing else ever becomes a path.
bool isObjectKey(std::string_view key);

}  // namespace vd::server
