#include "core/auth/auth_client.h"

#include "core/auth/offline.h"
#include "core/auth/pkce.h"
#include "core/platform/named_lock.h"
#include "core/util/json_input.h"

namespace vd::auth {
namespace {

// A refresh another thread finished this recently already answered a 401 seen meanwhile.
constexpr std::int64_t kSharedRefreshMs = 10'000;

// The profile-wide lock every window's refresh takes, and how long one waits for it.
constexpr std::string_view kRefreshLockName = "vn-auth-refresh";
constexpr auto kRefreshLockWait = std::chrono::seconds(20);

// The backend looked at the refresh token and said no (spent, revoked, unknown): unlike a network
// failure or a fault of the backend, trying again later cannot help.
bool refusedByBackend(const Error& error) {
  const auto status = error.extra.is_object() ? error.extra.value("status", 0L) : 0L;
  return status >= 400 && status < 500 && !looksLikeNetworkFailure(error);
}

}  // namespace

std::string AuthClient::beginSignIn(const std::string& redirectTo) {
  std::string verifier = newCodeVerifier();
  const std::string url = api_.authorizeUrl(redirectTo, codeChallenge(verifier));
  std::lock_guard lock(mu_);
  verifier_ = std::move(verifier);
  return url;
}

Result<AuthSession> AuthClient::completeSignIn(const std::string& code) {
  std::optional<std::string> verifier;
  {
    std::lock_guard lock(mu_);
    verifier = std::exchange(verifier_, std::nullopt);
  }
  if (!verifier) return Error::make("no_sign_in", "No sign-in is in progress");
  if (code.empty()) return Error::make("no_session", "Sign-in did not return a session");
  const AuthSession session = VD_TRY(api_.exchangeCode(code, *verifier));
  VD_TRY_VOID(adopt(session));
  return session;
}

std::optional<AuthSession> AuthClient::loadSaved() const {
  auto text = secrets_->load(kSavedSessionName);
  if (!text.ok() || !text.value() || text.value()->empty()) return std::nullopt;
  const json saved = parseJsonInput(**text);
  auto session = sessionFromJson(saved);
  if (!session.ok()) return std::nullopt;
  return std::move(session).value();
}

bool AuthClient::hasSavedSession() const {
  auto text = secrets_->load(kSavedSessionName);
  return text.ok() && text.value() && !text.value()->empty();
}

RestoredSession AuthClient::restoreSession(bool networkAvailable) {
  std::lock_guard refreshing(refreshMu_);
  const auto saved = loadSaved();
  if (!saved) return {};
  const std::int64_t now = clock_.nowMs();
  if (saved->secondsLeft(now) > kRefreshMarginSeconds) {
    std::lock_guard lock(mu_);
    session_ = saved;
    return {saved, false};
  }
  auto refreshed = refreshShared(*saved);
  if (refreshed.ok()) return {*refreshed, false};
  const bool offline = !networkAvailable || looksLikeNetworkFailure(refreshed.error());
  if (!offline && saved->secondsLeft(now) <= 0) {
    if (refusedByBackend(refreshed.error())) forget();
    return {};
  }
  {
    // Offline, even an expired session is kept: the first request once the network is back
    // refreshes it.
    std::lock_guard lock(mu_);
    session_ = saved;
  }
  if (saved->secondsLeft(now) <= 0) return {std::nullopt, offline};
  return {saved, offline};
}

std::optional<AuthUser> AuthClient::currentUser() const {
  auto session = snapshot();
  if (!session) return std::nullopt;
  return session->user;
}

std::optional<AuthSession> AuthClient::snapshot() const {
  std::lock_guard lock(mu_);
  return session_;
}

std::optional<std::string> AuthClient::accessToken() {
  auto session = snapshot();
  if (!session) return std::nullopt;
  if (session->secondsLeft(clock_.nowMs()) > kRefreshMarginSeconds) return session->accessToken;
  std::lock_guard refreshing(refreshMu_);
  session = snapshot();  // another thread may have refreshed (or signed out) meanwhile
  if (!session) return std::nullopt;
  if (session->secondsLeft(clock_.nowMs()) > kRefreshMarginSeconds) return session->accessToken;
  if (auto fresh = refreshLocked(*session); fresh.ok()) return fresh->accessToken;
  // Not refreshed (offline, or ended): a token that has not expired yet may still serve.
  session = snapshot();
  if (session && session->secondsLeft(clock_.nowMs()) > 0) return session->accessToken;
  return std::nullopt;
}

std::optional<std::string> AuthClient::refreshNow() {
  std::lock_guard refreshing(refreshMu_);
  auto session = snapshot();
  if (!session) return std::nullopt;
  {
    std::lock_guard lock(mu_);
    if (refreshedAtMs_ != 0 && clock_.nowMs() - refreshedAtMs_ < kSharedRefreshMs) return session->accessToken;
  }
  auto fresh = refreshLocked(*session);
  if (!fresh.ok()) return std::nullopt;
  return fresh->accessToken;
}

Result<AuthSession> AuthClient::refreshShared(const AuthSession& from) {
  platform::NamedLock profileLock;
  if (!profileDir_.empty()) {
    // Without the lock (a window stuck holding it) the backend's grace for a repeated token
    // still keeps the session; waiting longer would only stall this window's requests.
    auto held = platform::NamedLock::acquire(profileDir_, kRefreshLockName, kRefreshLockWait);
    if (held.ok()) profileLock = std::move(held).value();
  }
  const std::int64_t now = clock_.nowMs();
  AuthSession current = from;
  if (auto saved = loadSaved(); saved && saved->user.id == from.user.id && saved->refreshToken != from.refreshToken) {
    // Another window refreshed first: its token is the live one, ours is spent.
    if (saved->secondsLeft(now) > kRefreshMarginSeconds) {
      std::lock_guard lock(mu_);
      session_ = saved;
      refreshedAtMs_ = now;
      return *saved;
    }
    current = *saved;
  }
  auto fresh = api_.refresh(current.refreshToken);
  if (!fresh.ok()) return fresh;
  (void)adopt(*fresh);  // a session that cannot be saved still serves this run
  return fresh;
}

Result<AuthSession> AuthClient::refreshLocked(const AuthSession& from) {
  auto fresh = refreshShared(from);
  if (!fresh.ok()) {
    if (refusedByBackend(fresh.error())) {
      // This session is over everywhere (for example signed out on another device).
      forget();
      std::function<void()> ended;
      {
        std::lock_guard lock(mu_);
        ended = onEnded_;
      }
      if (ended) ended();
    }
    return fresh.takeError();
  }
  return fresh;
}

Result<void> AuthClient::adopt(const AuthSession& session) {
  {
    std::lock_guard lock(mu_);
    session_ = session;
    refreshedAtMs_ = clock_.nowMs();
  }
  return secrets_->save(kSavedSessionName, sessionToJson(session).dump());
}

void AuthClient::forget() {
  {
    std::lock_guard lock(mu_);
    session_.reset();
    verifier_.reset();
    refreshedAtMs_ = 0;
  }
  (void)secrets_->remove(kSavedSessionName);
}

backend::TokenProvider AuthClient::tokenProvider() {
  return {[this] { return accessToken(); }, [this] { return refreshNow(); }};
}

void AuthClient::onSessionEnded(std::function<void()> callback) {
  std::lock_guard lock(mu_);
  onEnded_ = std::move(callback);
}

Result<void> AuthClient::signOut() {
  std::lock_guard refreshing(refreshMu_);
  const auto session = snapshot();
  if (session && !api_.logout(session->accessToken, "global").ok()) {
    (void)api_.logout(session->accessToken, "local");
  }
  {
    std::lock_guard lock(mu_);
    session_.reset();
    verifier_.reset();
    refreshedAtMs_ = 0;
  }
  return secrets_->remove(kSavedSessionName);
}

}  // namespace vd::auth
