#pragma once
// The server's settings: a JSON file, then environment variables, then command-line flags.
// Secrets (the token-signing key, the database password) are never built in.
#include "core/util/result.h"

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
};

// args: the command line after the sub-command, e.g. {"--config", "server.json", "--port", "0"}.
// env: a lookup function for environment variables (tests pass their own).
Result<ServerConfig> loadConfig(const std::vector<std::string>& args,
                                const std::function<std::string(const char*)>& env);

}  // namespace vd::server
