/*
 * Builds a ServerConfig in layers: each --config JSON file in command-line order, then environment
 * variables, then the remaining flags, each layer overriding the one before, and finally validates
 * the merged result. Secrets come only from files or the environment, and a JSON file holding them
 * inline is refused. Every failure is a Result error tagged config, so callers get a message
 * rather than an exception.
 */
#include "server/config.h"

#include <fstream>
#include <functional>
#include <sstream>

namespace vd::server {
namespace {

Error configError(std::string message) { return Error::make("config", std::move(message)); }

// Reads the whole file in binary mode, so secret files keep their exact bytes apart from the
// caller's newline trimming.
Result<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return configError("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Drops only trailing \n and \r, so a key file ending in a newline or CRLF yields the same key;
// spaces are kept.
std::string trimNewline(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

Result<void> applyFile(ServerConfig& c, const std::string& path) {
  // Parsing with exceptions off yields a discarded value on bad JSON, which the object check turns
  // into an error.
  const json j = json::parse(VD_TRY(readFile(path)), nullptr, false);
  if (!j.is_object()) return configError(path + " is not a JSON object");
  // Each key falls back to the current value when absent; a value of the wrong type throws
  // json::exception, which is reported below together with the path.
  try {
    c.listen = j.value("listen", c.listen);
    c.port = j.value("port", c.port);
    c.database = j.value("database", c.database);
    if (j.contains("jwt_secret_file")) c.jwtSecret = trimNewline(VD_TRY(readFile(j["jwt_secret_file"].get<std::string>())));
    c.anonKey = j.value("anon_key", c.anonKey);
    c.publicUrl = j.value("public_url", c.publicUrl);
    c.redirectUrls = j.value("redirect_urls", c.redirectUrls);
    c.staticDir = j.value("static_dir", c.staticDir);
    c.staticPrefix = j.value("static_prefix", c.staticPrefix);
    c.accessTokenTtl = j.value("access_token_ttl", c.accessTokenTtl);
    c.codeTtl = j.value("code_ttl", c.codeTtl);
    c.threads = j.value("threads", c.threads);
    c.dbPool = j.value("db_pool", c.dbPool);
    c.maxBodyBytes = j.value("max_body_bytes", c.maxBodyBytes);
    c.blobDir = j.value("blob_dir", c.blobDir);
    if (j.contains("upload_key_file")) c.uploadKey = trimNewline(VD_TRY(readFile(j["upload_key_file"].get<std::string>())));
    c.storagePlan = j.value("storage_plan", c.storagePlan);
    c.storageLabel = j.value("storage_label", c.storageLabel);
    c.noteLimit = j.value("note_limit", c.noteLimit);
    c.mediaLimit = j.value("media_limit", c.mediaLimit);
  } catch (const json::exception& e) {
    return configError(path + ": " + e.what());
  }
  // These checks run after the assignments, so a file with inline secrets fails the whole load
  // even though its other keys were already read.
  if (j.contains("upload_key")) return configError("put the upload signing key in upload_key_file or VERDALIS_UPLOAD_KEY");
  if (j.contains("jwt_secret")) return configError("put the signing key in jwt_secret_file or VERDALIS_JWT_SECRET");
  return okResult();
}

// stoi must consume the whole string: "80" passes, "80x" and "" fail, and out-of-range values
// throw and fail too.
Result<int> parseInt(const std::string& flag, const std::string& value) {
  try {
    std::size_t used = 0;
    const int n = std::stoi(value, &used);
    if (used == value.size()) return n;
  } catch (const std::exception&) {
  }
  return configError(flag + " needs a number");
}

}  // namespace

Result<ServerConfig> loadConfig(const std::vector<std::string>& args, const std::function<std::string(const char*)>& env) {
  ServerConfig c;
  // This first pass applies only --config files, so flags override file values wherever they
  // appear on the command line.
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--config") VD_TRY_VOID(applyFile(c, args[i + 1]));

  if (auto v = env("VERDALIS_DATABASE_URL"); !v.empty()) c.database = v;
  if (auto v = env("VERDALIS_JWT_SECRET"); !v.empty()) c.jwtSecret = v;
  // Applied after VERDALIS_JWT_SECRET, so the file wins when both are set.
  if (auto v = env("VERDALIS_JWT_SECRET_FILE"); !v.empty()) c.jwtSecret = trimNewline(VD_TRY(readFile(v)));
  if (auto v = env("VERDALIS_ANON_KEY"); !v.empty()) c.anonKey = v;
  if (auto v = env("VERDALIS_UPLOAD_KEY"); !v.empty()) c.uploadKey = v;

  // Every option except --no-migrate takes a value that the index then skips; --config values were
  // already applied above.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    if (flag == "--no-migrate") {
      c.migrateOnStart = false;
      continue;
    }
    // A value-taking flag in last position fails here.
    if (i + 1 >= args.size()) return configError("unknown or incomplete option " + flag);
    const std::string& value = args[++i];
    if (flag == "--config") continue;
    if (flag == "--listen") c.listen = value;
    else if (flag == "--port") c.port = VD_TRY(parseInt(flag, value));
    else if (flag == "--database") c.database = value;
    else if (flag == "--static-dir") c.staticDir = value;
    else if (flag == "--threads") c.threads = VD_TRY(parseInt(flag, value));
    else if (flag == "--blob-dir") c.blobDir = value;
    else return configError("unknown option " + flag);
  }

  // Validation sees the merged result, so any layer can meet a requirement.
  if (c.database.empty()) return configError("no database: set \"database\" or VERDALIS_DATABASE_URL");
  if (c.jwtSecret.size() < 32) return configError("the token-signing key must be at least 32 bytes (VERDALIS_JWT_SECRET)");
  if (c.anonKey.size() < 16) return configError("the public client key must be at least 16 characters (VERDALIS_ANON_KEY)");
  if (c.port < 0 || c.port > 65535) return configError("bad port");
  if (!c.uploadKey.empty() && c.uploadKey.size() < 32) return configError("the upload signing key must be at least 32 bytes");
  if (c.noteLimit < 0 || c.mediaLimit < 0) return configError("storage limits must not be negative");
  if (c.accessTokenTtl < 1 || c.codeTtl < 1) return configError("token lifetimes must be positive");
  // The default "/updates/" passes; "/updates" would fail.
  if (c.staticPrefix.empty() || c.staticPrefix.front() != '/' || c.staticPrefix.back() != '/')
    return configError("static_prefix must start and end with /");
  return c;
}

}  // namespace vd::server
