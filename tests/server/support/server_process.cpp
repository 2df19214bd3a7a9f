/*
 * Starts verdalis-server as a child process and talks to it the way a client does. start writes a
 * JSON config into a temporary folder, passes fresh random secrets and the database URL through
 * the environment, and waits for the line that gives the listening URL. BackendClient wraps
 * HttpClient: signIn runs the PKCE flow of form post, redirect and code exchange to get a Session,
 * and rpc posts to a named procedure with the anon key and an optional bearer token.
 */
#include "tests/server/support/server_process.h"

#include "server/crypto_util.h"
#include "server/url.h"

#include <fstream>
#include <stdexcept>

namespace vd::test {

std::unique_ptr<ServerProcess> ServerProcess::start(const std::string& conninfo, const ServerOptions& options) {
  // New random secrets on every start, so tokens from one server run are not valid on another.
  const std::string secret = server::randomToken(48);
  const std::string anonKey = server::randomToken(24);
  TempDir configDir;
  const auto configPath = configDir / "server.json";
  // The blob folder is moved into the ServerProcess, so it lives as long as the server does.
  auto blobs = std::make_unique<TempDir>();
  std::ofstream(configPath) << json{{"redirect_urls", options.redirectUrls}, {"static_dir", options.staticDir},
                                    {"threads", options.threads}, {"db_pool", options.dbPool},
                                    {"blob_dir", blobs->path().string()}}
                                   .dump();
  const std::string program = options.program.empty() ? builtProgram("server/verdalis-server") : options.program;
  // Port 0 lets the server choose a free port, which it reports in its first output line.
  auto process = Subprocess::start(program, {"serve", "--config", configPath.string(), "--port", "0"},
                                   {"VERDALIS_JWT_SECRET=" + secret, "VERDALIS_ANON_KEY=" + anonKey,
                                    "VERDALIS_DATABASE_URL=" + conninfo});
  // The first output line must contain "listening on "; everything after that marker is taken as
  // the base URL.
  const auto line = process.readLine(std::chrono::seconds(60));
  const std::string marker = "listening on ";
  if (!line || line->find(marker) == std::string::npos) throw std::runtime_error("verdalis-server did not start");
  std::unique_ptr<ServerProcess> server(new ServerProcess(std::move(process)));
  server->url_ = line->substr(line->find(marker) + marker.size());
  server->anonKey_ = anonKey;
  server->jwtSecret_ = secret;
  server->blobs_ = std::move(blobs);
  return server;
}

// Sets the version nibble of byte 6 to 4 and the top two bits of byte 8 to the UUID variant, as a
// version-4 UUID requires.
std::string newRowId() {
  std::string b = server::randomBytes(16);
  b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 hex layout.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[static_cast<unsigned char>(b[i]) >> 4];
    out += kHex[static_cast<unsigned char>(b[i]) & 15];
  }
  return out;
}

std::string newCodeVerifier() { return server::randomToken(32); }

// The S256 challenge is the base64url encoding of the SHA-256 of the verifier.
std::string challengeFor(const std::string& verifier) { return server::b64urlEncode(server::sha256(verifier)); }

std::string queryParam(const std::string& url, const std::string& name) {
  const auto q = url.find('?');
  // A URL without a query string gives an empty value.
  if (q == std::string::npos) return "";
  auto params = server::parseQuery(url.substr(q + 1));
  return params[name];
}

HttpReply BackendClient::openSignInPage(const std::string& redirectTo, const std::string& challenge,
                                        const std::string& state) {
  return http_.request("GET", url_ + "/auth/v1/authorize?provider=google&redirect_to=" + server::percentEncode(redirectTo) +
                                  "&code_challenge=" + challenge + "&code_challenge_method=s256&state=" +
                                  server::percentEncode(state));
}

HttpReply BackendClient::submitSignIn(const std::string& redirectTo, const std::string& challenge, const std::string& email,
                                      const std::string& password, const std::string& action, const std::string& state) {
  const std::string form = "redirect_to=" + server::percentEncode(redirectTo) + "&code_challenge=" + challenge +
                           "&code_challenge_method=s256&state=" + server::percentEncode(state) +
                           "&email=" + server::percentEncode(email) + "&password=" + server::percentEncode(password) +
                           "&action=" + action;
  return http_.request("POST", url_ + "/auth/v1/authorize", {"Content-Type: application/x-www-form-urlencoded"}, form);
}

HttpReply BackendClient::exchangeCode(const std::string& code, const std::string& verifier) {
  return http_.request("POST", url_ + "/auth/v1/token?grant_type=pkce",
                       {"apikey: " + anonKey_, "Content-Type: application/json"},
                       json{{"auth_code", code}, {"code_verifier", verifier}}.dump());
}

HttpReply BackendClient::refresh(const std::string& refreshToken) {
  return http_.request("POST", url_ + "/auth/v1/token?grant_type=refresh_token",
                       {"apikey: " + anonKey_, "Content-Type: application/json"},
                       json{{"refresh_token", refreshToken}}.dump());
}

HttpReply BackendClient::logout(const std::string& accessToken, const std::string& scope) {
  return http_.request("POST", url_ + "/auth/v1/logout?scope=" + scope,
                       {"apikey: " + anonKey_, "Authorization: Bearer " + accessToken});
}

HttpReply BackendClient::user(const std::string& accessToken) {
  return http_.request("GET", url_ + "/auth/v1/user", {"apikey: " + anonKey_, "Authorization: Bearer " + accessToken});
}

// Posts the sign-in form with a fresh verifier's challenge, reads the code from the redirect, then
// exchanges the code together with the verifier for tokens.
Session BackendClient::signIn(const std::string& email, const std::string& password, const std::string& action) {
  const std::string verifier = newCodeVerifier();
  const auto form = submitSignIn(kAppCallback, challengeFor(verifier), email, password, action, "s1");
  const std::string code = queryParam(form.header("location"), "code");
  // Success must be a 303 whose Location carries a code; any other reply throws with its status.
  if (form.status != 303 || code.empty()) throw std::runtime_error("sign-in failed: " + std::to_string(form.status));
  const auto token = exchangeCode(code, verifier);
  const json session = json::parse(token.body, nullptr, false);
  if (token.status != 200 || !session.is_object()) throw std::runtime_error("token exchange failed: " + token.body);
  // Throws if any of these fields is missing or not a string.
  return {session["access_token"], session["refresh_token"], session["user"]["id"], session["user"]["email"]};
}

HttpReply BackendClient::rpc(const std::string& accessToken, const std::string& name, const std::string& body) {
  std::vector<std::string> headers = {"apikey: " + anonKey_, "Content-Type: application/json"};
  // With no token the call goes out with only the anon key, that is anonymously.
  if (!accessToken.empty()) headers.push_back("Authorization: Bearer " + accessToken);
  return http_.request("POST", url_ + "/rest/v1/rpc/" + name, headers, body);
}

}  // namespace vd::test
