#pragma once
// The signed-in session of this profile: sign-in with PKCE, the saved session (kept as a secret),
// refresh when the access token is about to expire, and sign-out. Safe to call from any thread:
// the backend client asks for tokens from worker threads. Calls that reach the backend block.
#include "core/auth/auth_api.h"
#include "core/backend/client.h"
#include "core/platform/secret_store.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

namespace vd::auth {

// The name of the saved session among the profile's secrets.
inline constexpr std::string_view kSavedSessionName = "verdalis-desktop-auth";
// A session this close to its expiry is refreshed before use.
inline constexpr std::int64_t kRefreshMarginSeconds = 60;

struct RestoredSession {
  std::optional<AuthSession> session;
  bool offline = false;
};

class AuthClient {
 public:
  // profileDir, when given, names the profile whose windows share the saved session: their
  // refreshes take turns under one lock there, so a refresh token is never spent twice.
  AuthClient(AuthApi api, std::shared_ptr<platform::SecretStore> secrets, const Clock& clock,
             std::filesystem::path profileDir = {})
      : api_(std::move(api)), secrets_(std::move(secrets)), clock_(clock), profileDir_(std::move(profileDir)) {}

  // A new sign-in attempt: remembers a fresh verifier (replacing any earlier attempt's) and
  // answers the address to open in the browser.
  std::string beginSignIn(const std::string& redirectTo);
  // Exchanges the callback's code with the remembered verifier (each verifier is used once) and
  // saves the session. Fails with "no_sign_in" when no attempt is waiting.
  Result<AuthSession> completeSignIn(const std::string& code);

  // The start-up check. The saved session is used as is when it has more than the margin left;
  // otherwise it is refreshed. When that fails, `offline` tells whether the network was to blame
  // (networkAvailable false, or the error looks like it); a still-valid session is then used as
  // is, an expired one is not, and the saved copy is deleted only when the backend refused it.
  RestoredSession restoreSession(bool networkAvailable);
  // Whether a saved session exists (the last user may then start offline).
  bool hasSavedSession() const;

  std::optional<AuthUser> currentUser() const;

  // The current access token, refreshed first when it is within the margin of its expiry.
  std::optional<std::string> accessToken();
  // A refresh the backend asked for (it refused the token); concurrent askers share one.
  std::optional<std::string> refreshNow();
  backend::TokenProvider tokenProvider();

  // Called (on the refreshing thread) when the backend ends the session on its own, for example
  // after a sign-out on another device.
  void onSessionEnded(std::function<void()> callback);

  // Signs out everywhere when the backend allows it, else this device; the session is forgotten
  // here whatever the backend answers.
  Result<void> signOut();

 private:
  std::optional<AuthSession> snapshot() const;
  // With refreshMu_ held: refreshes `from`, saves the result; ends the session on a refusal.
  Result<AuthSession> refreshLocked(const AuthSession& from);
  Result<void> adopt(const AuthSession& session);
  void forget();
  std::optional<AuthSession> loadSaved() const;

  AuthApi api_;
  // Refreshes `from` through the saved session shared by the profile's windows: under the
  // profile's lock, a newer session another window saved meanwhile is taken as it is; otherwise
  // the backend is asked and the answer saved. Nothing is adopted on failure.
  Result<AuthSession> refreshShared(const AuthSession& from);

  std::shared_ptr<platform::SecretStore> secrets_;
  const Clock& clock_;
  std::filesystem::path profileDir_;

  mutable std::mutex mu_;  // guards the members below
  std::optional<AuthSession> session_;
  std::optional<std::string> verifier_;
  std::int64_t refreshedAtMs_ = 0;
  std::function<void()> onEnded_;

  std::mutex refreshMu_;  // one refresh at a time: the backend spends a refresh token on use
};

}  // namespace vd::auth
