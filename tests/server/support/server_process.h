#pragma once
// verdalis-server as a child process on a free loopback port, with fresh random secrets, and a
// client that speaks its protocol the way the desktop app does (sign-in with PKCE, procedures).
#include "core/util/result.h"
#include "tests/server/support/http_client.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <memory>
#include <string>
#include <vector>

namespace vd::test {

struct ServerOptions {
  std::vector<std::string> redirectUrls;
  std::string staticDir;
  std::string program;  // default: the verdalis-server of this build
  int threads = 8;
  int dbPool = 24;
};

class ServerProcess {
 public:
  // Throws std::runtime_error when the server does not come up.
  static std::unique_ptr<ServerProcess> start(const std::string& conninfo, const ServerOptions& options = {});
  const std::string& url() const { return url_; }
  const std::string& anonKey() const { return anonKey_; }
  const std::string& jwtSecret() const { return jwtSecret_; }
  // The folder of uploaded objects.
  const std::filesystem::path& blobDir() const { return blobs_->path(); }

 private:
  ServerProcess(Subprocess process) : process_(std::move(process)) {}
  TempDir dir_;
  Subprocess process_;
  std::string url_, anonKey_, jwtSecret_;
  std::unique_ptr<TempDir> blobs_;
};

struct Session {
  std::string accessToken;
  std::string refreshToken;
  std::string userId;
  std::string email;
};

// A random version-4 UUID, as clients make for new rows.
std::string newRowId();
// A PKCE verifier (43 characters) and its S256 challenge.
std::string newCodeVerifier();
std::string challengeFor(const std::string& verifier);
// The value of one query parameter of a URL ("" when absent).
std::string queryParam(const std::string& url, const std::string& name);

class BackendClient {
 public:
  BackendClient(std::string url, std::string anonKey) : url_(std::move(url)), anonKey_(std::move(anonKey)) {}

  // The browser's part: GET of the sign-in page, then the form post. action: sign_in or sign_up.
  HttpReply openSignInPage(const std::string& redirectTo, const std::string& challenge, const std::string& state = "");
  HttpReply submitSignIn(const std::string& redirectTo, const std::string& challenge, const std::string& email,
                         const std::string& password, const std::string& action, const std::string& state = "");
  HttpReply exchangeCode(const std::string& code, const std::string& verifier);
  HttpReply refresh(const std::string& refreshToken);
  HttpReply logout(const std::string& accessToken, const std::string& scope);
  HttpReply user(const std::string& accessToken);
  // The whole flow for a new account (sign_up) or an existing one; throws when it fails.
  Session signIn(const std::string& email, const std::string& password, const std::string& action = "sign_in");
  // POST /rest/v1/rpc/<name>; an empty token calls anonymously.
  HttpReply rpc(const std::string& accessToken, const std::string& name, const std::string& body);
  HttpReply rpc(const std::string& accessToken, const std::string& name, const json& args) {
    return rpc(accessToken, name, args.dump());
  }
  HttpClient& http() { return http_; }
  const std::string& url() const { return url_; }

 private:
  std::string url_, anonKey_;
  HttpClient http_;
};

inline const std::string kAppCallback = "http://127.0.0.1:52847/callback";

}  // namespace vd::test
