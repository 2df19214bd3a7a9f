#pragma once
// The server's settings: a JSON file, then environment variables, then command-line flags.
// Secrets (the token-signing key, the database password) are never built in.
#include "core/util/result.h"

#include <cstdint>
#include <functional>

#include <string>
#include <vector>

namespace vd::server {

struct ServerConfig {
  std::string listen = "127.0.0.1";
  int port = 8787;
  std::string database;      // libpq connection string
  std::string jwtSecret;     // HS256 key, at least 32 bytes
  std::string anonKey;       // the public client key sent as "apikey"
  std::string publicUrl;     // issuer of tokens; default http://<listen>:<port>
  std::vector<std::string> redirectUrls;  // allowed non-loopback redirect targets
  std::string staticDir;     // served read-only under staticPrefix when set
  std::string staticPrefix = "/updates/";
  int accessTokenTtl = 3600;  // seconds
  int codeTtl = 300;          // seconds
  int threads = 8;
  int dbPool = 16;
  std::size_t maxBodyBytes = 32u << 20;
  bool migrateOnStart = true;
  // Uploaded attachment bytes: the folder they live in, and the key that signs their upload and
  // download addresses (derived from jwtSecret when not set).
  std::string blobDir = "verdalis-blobs";
  std::string uploadKey;
  // The plan every account has unless app.storage_limits overrides it; limits in bytes.
  std::string storagePlan = "free";
  std::string storageLabel = "Free";
  std::int64_t noteLimit = 100ll << 20;
  std::int64_t mediaLimit = 1ll << 30;
};

// args: the command line after the sub-command, e.g. {"--config", "server.json", "--port", "0"}.
// env: a lookup function for environment variables (tests pass their own).
Result<ServerConfig> loadConfig(const std::vector<std::string>& args,
                                const std::function<std::string(const char*)>& env);

}  // namespace vd::server
