#pragma once
// The loopback listener that receives the browser's sign-in callback.
#include "core/util/result.h"

#include <chrono>
#include <functional>
#include <memory>

namespace vd::host {

inline constexpr const char* kAuthRedirectURL = "http://127.0.0.1:52847/callback";

class AuthListener {
 public:
  virtual ~AuthListener() = default;
  // Stops accepting and waits at most `grace` for requests in progress.
  virtual void shutdown(std::chrono::milliseconds grace) = 0;
};

// Starts listening on the redirect address; each callback's payload (the "auth-callback" event's
// shape) goes to onCallback. A null listener without error means this build has none.
Result<std::unique_ptr<AuthListener>> startAuthListener(std::function<void(const json& payload)> onCallback);

}  // namespace vd::host
