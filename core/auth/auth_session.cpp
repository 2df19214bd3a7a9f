/*
 * Checks the token endpoint's JSON answer and turns it into an AuthSession, and writes and reads
 * the saved form of a session. parseTokenAnswer does all the checking. sessionToJson always writes
 * an absolute expires_at, and sessionFromJson passes the saved form back through the same field
 * and size limits.
 */
#include "core/auth/auth_session.h"

namespace vd::auth {
namespace {

// Tokens and ids are short; these bounds only keep hostile answers out of memory and storage.
constexpr std::size_t kMaxTokenBytes = 16 << 10;
// Ids and emails; like kMaxTokenBytes, this bound counts bytes, not characters.
constexpr std::size_t kMaxFieldBytes = 1024;
// Year 9999: later expiries are not a real answer.
constexpr std::int64_t kLatestExpiry = 253402300799;

Error badSession(const std::string& why) { return Error::make("bad_session", "the session is not valid: " + why); }

// Absent and null read the same: an error when the field is required, else an empty string. A
// required field must also be non-empty. A present field that is not a string fails even when it
// is optional.
Result<std::string> text(const json& object, const char* key, std::size_t maxBytes, bool required) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    if (required) return badSession(std::string("no ") + key);
    return std::string();
  }
  if (!it->is_string()) return badSession(std::string(key) + " is not text");
  const auto& value = it->get_ref<const std::string&>();
  if (required && value.empty()) return badSession(std::string("empty ") + key);
  if (value.size() > maxBytes) return badSession(std::string(key) + " too long");
  return value;
}

Result<std::int64_t> seconds(const json& value, const char* key) {
  if (!value.is_number()) return badSession(std::string(key) + " is not a number");
  const double number = value.get<double>();
  // The negated form also rejects NaN. Fractions are cut off, so 3600.9 becomes 3600.
  if (!(number >= 0 && number <= static_cast<double>(kLatestExpiry))) return badSession(std::string(key) + " out of range");
  return static_cast<std::int64_t>(number);
}

Result<AuthUser> parseUser(const json& object) {
  const auto it = object.find("user");
  if (it == object.end() || !it->is_object()) return badSession("no user");
  // The id is required; a missing or null email becomes an empty string.
  return AuthUser{VD_TRY(text(*it, "id", kMaxFieldBytes, true)), VD_TRY(text(*it, "email", kMaxFieldBytes, false))};
}

}  // namespace

Result<AuthSession> parseTokenAnswer(const json& answer, std::int64_t nowMs) {
  if (!answer.is_object()) return badSession("not an object");
  AuthSession session;
  session.accessToken = VD_TRY(text(answer, "access_token", kMaxTokenBytes, true));
  session.refreshToken = VD_TRY(text(answer, "refresh_token", kMaxTokenBytes, true));
  // An explicit expires_at wins; a null one falls through to expires_in.
  if (answer.contains("expires_at") && !answer["expires_at"].is_null()) {
    session.expiresAt = VD_TRY(seconds(answer["expires_at"], "expires_at"));
  } else if (answer.contains("expires_in")) {
    // expires_in is relative to nowMs: with nowMs 10500 and expires_in 3600, expiresAt is 10 +
    // 3600 = 3610. The sum is checked again, since each part can be in range while their sum is
    // not.
    session.expiresAt = nowMs / 1000 + VD_TRY(seconds(answer["expires_in"], "expires_in"));
    if (session.expiresAt > kLatestExpiry) return badSession("expires_in out of range");
  } else {
    return badSession("no expiry");
  }
  session.user = VD_TRY(parseUser(answer));
  return session;
}

json userToJson(const AuthUser& user) { return json{{"id", user.id}, {"email", user.email}}; }

json sessionToJson(const AuthSession& session) {
  return json{{"access_token", session.accessToken},
              {"refresh_token", session.refreshToken},
              {"expires_at", session.expiresAt},
              {"user", userToJson(session.user)}};
}

Result<AuthSession> sessionFromJson(const json& saved) {
  if (!saved.is_object() || !saved.contains("expires_at")) return badSession("not a saved session");
  return parseTokenAnswer(saved, 0);
}

}  // namespace vd::auth
