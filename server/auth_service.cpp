/*
 * Serves the browser sign-in form and the token, sign-out and current-user endpoints of a PKCE
 * authorization-code flow, and keeps all lasting state in database functions under the auth
 * schema. authorizePage and authorizeSubmit both pass through rejectAuthorize, so the form is
 * shown and accepted only for an allowed redirect target with a well-formed S256 challenge. A
 * successful sign-in or sign-up ends in finishWithCode, which stores a hash of a random code with
 * the challenge and redirects with the plain code. token later trades that code and its verifier,
 * or a refresh token, for a signed access token and a new refresh token through issueSession, and
 * bearer checks the access token that logout and user require.
 */
#include "server/auth_service.h"

#include "server/crypto_util.h"
#include "server/password.h"
#include "server/sign_in_page.h"
#include "server/url.h"

#include <algorithm>

namespace vd::server {
namespace {

// Password length bounds in bytes, checked in authorizeSubmit; the message shown there repeats
// these numbers, so change both together.
constexpr std::size_t kMinPassword = 8;
constexpr std::size_t kMaxPassword = 1024;

// Wraps every HTML page with headers that stop caching, framing and referrer leaks; the content
// policy allows inline styles and nothing else, so scripts fall under default-src 'none'.
HttpResponse pageResponse(int status, std::string html) {
  auto r = HttpResponse::html(status, std::move(html));
  r.set("Cache-Control", "no-store");
  r.set("X-Frame-Options", "DENY");
  r.set("Referrer-Policy", "no-referrer");
  r.set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'; base-uri 'none'");
  return r;
}

std::string normaliseEmail(std::string email) {
  const auto first = email.find_first_not_of(" \t");
  const auto last = email.find_last_not_of(" \t");
  // Both finds return npos together for empty or all-blank input, which this branch turns into an
  // empty string instead of calling substr with npos.
  email = first == std::string::npos ? std::string() : email.substr(first, last - first + 1);
  std::transform(email.begin(), email.end(), email.begin(), [](unsigned char c) { return std::tolower(c); });
  return email;
}

bool isPlausibleEmail(const std::string& email) {
  if (email.size() < 3 || email.size() > 320) return false;
  const auto at = email.find('@');
  if (at == 0 || at == std::string::npos || email.find('@', at + 1) != std::string::npos) return false;
  const auto domain = email.substr(at + 1);
  if (domain.size() < 3 || domain.find('.') == std::string::npos || domain.front() == '.' || domain.back() == '.')
    return false;
  return std::none_of(email.begin(), email.end(), [](unsigned char c) {
    return c <= 0x20 || c == 0x7F || c == '<' || c == '>' || c == '"' || c == '\\' || c == ',' || c == ';';
  });
}

// Missing keys read as empty strings; the values in the braces are positional, so their order must
// match the declaration of AuthorizeParams.
AuthorizeParams paramsFrom(const std::map<std::string, std::string>& fields) {
  const auto get = [&](const char* key) {
    const auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
  };
  return {get("redirect_to"), get("code_challenge"), get("code_challenge_method"), get("state"), get("provider")};
}

// An S256 challenge is unpadded base64url of a 32-byte digest, which is always 43 characters;
// decoding also rejects foreign characters and nonzero trailing bits.
bool isValidChallenge(const std::string& challenge) {
  return challenge.size() == 43 && b64urlDecode(challenge).has_value();
}

// The unsigned char cast keeps bytes above 127 within the range tolower accepts.
std::string lowerAscii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Checks that make the request unusable. A bad redirect target is answered in the browser
// (never redirected to); the other faults go back to the target as an OAuth error.
std::optional<HttpResponse> rejectAuthorize(const AuthorizeParams& p, const ServerConfig& config) {
  // An empty target fails here without consulting the allow-list.
  if (p.redirectTo.empty() || !redirectAllowed(p.redirectTo, config.redirectUrls))
    return pageResponse(400, renderBadLinkPage("The app that sent you here is not allowed to receive a sign-in."));
  std::string problem;
  // The method is compared case-insensitively, so "S256" and "s256" both pass; only the first
  // failing check is reported, in the order method, challenge, state length.
  if (lowerAscii(p.codeChallengeMethod) != "s256") problem = "code_challenge_method must be S256";
  else if (!isValidChallenge(p.codeChallenge)) problem = "code_challenge must be a base64url SHA-256 value";
  else if (p.state.size() > 1024) problem = "state is too long";
  if (problem.empty()) return std::nullopt;
  // The error travels in the target's query as an OAuth invalid_request, and no-store keeps this
  // redirect out of caches.
  auto r = HttpResponse::redirect(appendQuery(p.redirectTo, {{"error", "invalid_request"}, {"error_description", problem}}));
  r.set("Cache-Control", "no-store");
  return r;
}

// A body is form-encoded when the content type starts with the form type, so a charset suffix
// still matches; anything else is parsed as JSON, an empty body becomes {}, and bad JSON yields a
// discarded value that token rejects as not an object.
json bodyFields(const HttpRequest& request) {
  if (request.header("content-type").rfind("application/x-www-form-urlencoded", 0) == 0) {
    json out = json::object();
    for (const auto& [k, v] : parseQuery(request.body, true)) out[k] = v;
    return out;
  }
  return json::parse(request.body.empty() ? "{}" : request.body, nullptr, false);
}

// Non-string values, such as a number sent as auth_code, read as empty and so fail the same checks
// as a missing field.
std::string stringField(const json& body, const char* key) {
  const auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool isValidCodeVerifier(std::string_view verifier) {
  if (verifier.size() < 43 || verifier.size() > 128) return false;
  return std::all_of(verifier.begin(), verifier.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
  });
}

// Produces the same 43-character form that isValidChallenge demanded of the stored challenge, so
// the two can be matched as text.
std::string s256Challenge(std::string_view verifier) { return b64urlEncode(sha256(verifier)); }

HttpResponse AuthService::authError(int status, const std::string& code, const std::string& description) {
  // The same code and description fill both the OAuth-style and the GoTrue-style keys, so clients
  // reading either pair see them.
  auto r = HttpResponse::json(status, {{"error", code}, {"error_description", description}, {"code", code}, {"message", description}});
  r.set("Cache-Control", "no-store");
  return r;
}

HttpResponse AuthService::authorizePage(const HttpRequest& request) {
  // Parameters come from the URL query here; authorizeSubmit reads them from the posted body
  // instead and checks them again.
  const AuthorizeParams params = paramsFrom(parseQuery(request.query));
  if (auto rejected = rejectAuthorize(params, config_)) return *rejected;
  // Every provider name leads to this page: a self-hosted server is its own identity provider.
  return pageResponse(200, renderSignInPage(params, "", ""));
}

HttpResponse AuthService::authorizeSubmit(const HttpRequest& request) {
  // One parse of the body serves both the authorization parameters and the email, password and
  // action, so the posted form must carry the parameters as well.
  const auto fields = parseQuery(request.body, true);
  const AuthorizeParams params = paramsFrom(fields);
  if (auto rejected = rejectAuthorize(params, config_)) return *rejected;
  const auto field = [&](const char* key) {
    const auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
  };
  const std::string email = normaliseEmail(field("email"));
  const std::string password = field("password");
  // The normalised address is echoed back into the page so it need not be retyped; the password
  // never is.
  if (!isPlausibleEmail(email)) return pageResponse(400, renderSignInPage(params, "Enter a valid e-mail address.", email));
  if (password.size() < kMinPassword || password.size() > kMaxPassword)
    return pageResponse(400, renderSignInPage(params, "Passwords have 8 to 1024 characters.", email));
  // Any other action, including none, is a sign-in.
  if (field("action") == "sign_up") return signUp(params, email, password);
  return signIn(params, email, password);
}

HttpResponse AuthService::signIn(const AuthorizeParams& params, const std::string& email, const std::string& password) {
  // Throttling is checked before the account is looked up; sign_in_wait answers seconds to wait,
  // and a null cell counts as 0.
  const auto wait = db_.query("select auth.sign_in_wait($1)", {email});
  if (!wait.ok()) return pageResponse(503, renderSignInPage(params, "The server is busy. Try again.", email));
  const int seconds = std::stoi((*wait)[0][0].value_or("0"));
  // A positive wait answers 429 without checking the password; 30 gives "Try again in 30 seconds."
  if (seconds > 0)
    return pageResponse(429, renderSignInPage(params, "Too many attempts. Try again in " + std::to_string(seconds) + " seconds.", email));
  const auto user = db_.query("select user_id, password_hash from auth.find_user($1)", {email});
  if (!user.ok()) return pageResponse(503, renderSignInPage(params, "The server is busy. Try again.", email));
  // An account counts as known only when a row exists and both its id and hash are non-null.
  const bool known = !user->empty() && (*user)[0][0] && (*user)[0][1];
  bool good = false;
  // Unknown accounts call burnPasswordCheck instead, and both paths end in the same 401 message,
  // so the answer does not reveal which part was wrong.
  if (known) good = verifyPassword(password, *(*user)[0][1]);
  else burnPasswordCheck(password);
  if (!good) {
    (void)db_.query("select auth.record_sign_in_failure($1)", {email});
    return pageResponse(401, renderSignInPage(params, "Wrong e-mail or password.", email));
  }
  (void)db_.query("select auth.clear_sign_in_failures($1)", {email});
  return finishWithCode(params, *(*user)[0][0]);
}

HttpResponse AuthService::signUp(const AuthorizeParams& params, const std::string& email, const std::string& password) {
  // The password is hashed before any database call; an empty result from hashPassword is reported
  // as a busy server.
  const auto hash = hashPassword(password);
  if (!hash) return pageResponse(503, renderSignInPage(params, "The server is busy. Try again.", email));
  const auto created = db_.query("select auth.sign_up($1, $2)", {email, *hash});
  if (!created.ok()) {
    // Error code 23505 from sign_up is answered as an existing account with 409; every other
    // database error becomes 503.
    if (created.error().code == "23505")
      return pageResponse(409, renderSignInPage(params, "An account with this e-mail already exists. Sign in instead.", email));
    return pageResponse(503, renderSignInPage(params, "The server is busy. Try again.", email));
  }
  // The first cell of sign_up's answer is the new user id, which goes on to issue a code just as a
  // sign-in does.
  return finishWithCode(params, *(*created)[0][0]);
}

HttpResponse AuthService::finishWithCode(const AuthorizeParams& params, const std::string& userId) {
  // Only the SHA-256 hex of the 32-byte random code reaches the database, with the challenge,
  // target and lifetime in seconds; the plain code exists only in the redirect, and token hashes
  // the presented auth_code the same way to find it.
  const std::string code = randomToken(32);
  const auto issued = db_.query("select auth.issue_code($1::uuid, decode($2, 'hex'), $3, $4, $5::integer)",
                                {userId, sha256Hex(code), params.codeChallenge, params.redirectTo,
                                 std::to_string(config_.codeTtl)});
  if (!issued.ok()) return pageResponse(503, renderSignInPage(params, "The server is busy. Try again.", ""));
  std::vector<std::pair<std::string, std::string>> query = {{"code", code}};
  // state is returned unchanged when the client sent one and left out when empty.
  if (!params.state.empty()) query.emplace_back("state", params.state);
  auto r = HttpResponse::redirect(appendQuery(params.redirectTo, query));
  r.set("Cache-Control", "no-store");
  return r;
}

HttpResponse AuthService::issueSession(const std::string& userId, const std::string& email, const std::string& sessionId,
                                       const std::string& refreshToken) {
  // Times are whole seconds: with now at 1000 and accessTokenTtl 3600, expires_at is 4600 and
  // expires_in 3600.
  const std::int64_t now = clock_.nowMs() / 1000;
  const std::int64_t expiresAt = now + config_.accessTokenTtl;
  const std::string access = jwt_.sign({userId, sessionId, email, now, expiresAt});
  // The refresh token is returned in plain form, while the database was given only its hash; aud
  // and role are fixed to authenticated.
  auto r = HttpResponse::json(200, {{"access_token", access},
                                    {"token_type", "bearer"},
                                    {"expires_in", config_.accessTokenTtl},
                                    {"expires_at", expiresAt},
                                    {"refresh_token", refreshToken},
                                    {"user", {{"id", userId}, {"email", email}, {"aud", "authenticated"}, {"role", "authenticated"}}}});
  r.set("Cache-Control", "no-store");
  return r;
}

HttpResponse AuthService::token(const HttpRequest& request) {
  const json body = bodyFields(request);
  // A body that is neither valid JSON nor form-encoded fails here with 400.
  if (!body.is_object()) return authError(400, "invalid_request", "the body must be a JSON object");
  // A grant type in the URL query wins over one in the body.
  std::string grant = parseQuery(request.query)["grant_type"];
  if (grant.empty()) grant = stringField(body, "grant_type");

  if (grant == "pkce") {
    const std::string code = stringField(body, "auth_code");
    const std::string verifier = stringField(body, "code_verifier");
    if (code.empty() || code.size() > 256) return authError(400, "invalid_grant", "missing or malformed auth_code");
    if (!isValidCodeVerifier(verifier)) return authError(400, "invalid_grant", "code_verifier must be 43-128 unreserved characters");
    // The new refresh token is drawn first so redeem_code can store its hash in the same call that
    // checks the code.
    const std::string refresh = randomToken(32);
    const auto rows = db_.query(
        "select status, user_id, email, session_id from auth.redeem_code(decode($1, 'hex'), $2, decode($3, 'hex'))",
        {sha256Hex(code), s256Challenge(verifier), sha256Hex(refresh)});
    if (!rows.ok()) return authError(503, "unavailable", "the server is busy, try again");
    // The first row's status decides the answer, and only "ok" carries the user id, email and
    // session used for the tokens.
    const auto& row = (*rows)[0];
    const std::string status = row[0].value_or("");
    if (status == "expired") return authError(400, "invalid_grant", "the authorization code has expired");
    if (status == "mismatch") return authError(400, "invalid_grant", "code challenge does not match the code verifier");
    // Any other status, including null, is treated as an unknown or already spent code.
    if (status != "ok") return authError(400, "invalid_grant", "invalid or already used authorization code");
    return issueSession(row[1].value_or(""), row[2].value_or(""), row[3].value_or(""), refresh);
  }
  if (grant == "refresh_token") {
    const std::string old = stringField(body, "refresh_token");
    if (old.empty() || old.size() > 256) return authError(400, "invalid_grant", "missing or malformed refresh_token");
    // Rotation sends the old token's hash and the new token's hash together, and on "ok" the
    // client receives the new token.
    const std::string refresh = randomToken(32);
    const auto rows = db_.query(
        "select status, user_id, email, session_id from auth.rotate_refresh(decode($1, 'hex'), decode($2, 'hex'))",
        {sha256Hex(old), sha256Hex(refresh)});
    if (!rows.ok()) return authError(503, "unavailable", "the server is busy, try again");
    const auto& row = (*rows)[0];
    const std::string status = row[0].value_or("");
    // "reused" and every other non-ok status both answer 400 invalid_grant, differing only in the
    // message.
    if (status == "reused") return authError(400, "invalid_grant", "Invalid Refresh Token: Already Used");
    if (status != "ok") return authError(400, "invalid_grant", "Invalid Refresh Token: Refresh Token Not Found");
    return issueSession(row[1].value_or(""), row[2].value_or(""), row[3].value_or(""), refresh);
  }
  return authError(400, "unsupported_grant_type", "grant_type must be pkce or refresh_token");
}

Result<std::optional<AccessClaims>> AuthService::bearer(const HttpRequest& request) const {
  const std::string authorization = request.header("authorization");
  if (authorization.empty()) return std::optional<AccessClaims>();
  // The scheme is matched case-insensitively on its first seven bytes, so "Bearer x" and "bearer
  // x" pass, while "Bearer" alone, six bytes, is an error.
  if (authorization.size() < 7 || lowerAscii(authorization.substr(0, 7)) != "bearer ")
    return Error::make("bad_jwt", "authorization must be a bearer token");
  const std::string token = authorization.substr(7);
  // The public key is compared in constant time and yields no claims rather than an error.
  if (constantTimeEquals(token, config_.anonKey)) return std::optional<AccessClaims>();
  // VD_TRY hands a verification failure back to the caller; verify receives the current time in
  // seconds.
  return std::optional<AccessClaims>(VD_TRY(jwt_.verify(token, clock_.nowMs() / 1000)));
}

HttpResponse AuthService::logout(const HttpRequest& request) {
  const auto claims = bearer(request);
  // A missing token and the public key both give 401 "sign in first"; a bad or expired token gives
  // 401 with the verifier's message.
  if (!claims.ok() || !*claims) return authError(401, "bad_jwt", claims.ok() ? "sign in first" : claims.error().message);
  std::string scope = parseQuery(request.query)["scope"];
  // Without a scope the sign-out is global; the chosen scope goes to sign_out along with the
  // token's user and session.
  if (scope.empty()) scope = "global";
  if (scope != "global" && scope != "local" && scope != "others")
    return authError(400, "validation_failed", "scope must be global, local or others");
  const auto& c = **claims;
  const auto done = db_.query("select auth.sign_out($1::uuid, $2::uuid, $3)", {c.userId, c.sessionId, scope});
  if (!done.ok()) return authError(503, "unavailable", "the server is busy, try again");
  // Success is an empty 204.
  HttpResponse r;
  r.status = 204;
  return r;
}

HttpResponse AuthService::user(const HttpRequest& request) {
  const auto claims = bearer(request);
  if (!claims.ok() || !*claims) return authError(401, "bad_jwt", claims.ok() ? "sign in first" : claims.error().message);
  const auto& c = **claims;
  // enter_request runs in the from clause with the token's user and session, and its error code
  // 28000 is answered as a signed-out session, so a token whose session was ended is refused.
  const auto rows = db_.query("select auth.user_json($1::uuid)::text from auth.enter_request($1::uuid, $2::uuid)",
                              {c.userId, c.sessionId});
  if (!rows.ok()) {
    if (rows.error().code == "28000") return authError(401, "session_not_found", "the session was signed out");
    return authError(503, "unavailable", "the server is busy, try again");
  }
  // No row or a null JSON cell means the account is gone.
  if (rows->empty() || !(*rows)[0][0]) return authError(401, "user_not_found", "the account no longer exists");
  // The database builds the user JSON as text; it is parsed and returned unchanged.
  auto r = HttpResponse::json(200, json::parse(*(*rows)[0][0]));
  r.set("Cache-Control", "no-store");
  return r;
}

}  // namespace vd::server
