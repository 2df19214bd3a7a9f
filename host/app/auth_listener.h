#pragma once
// The loopback listener that receives the browser's sign-in callback. Sign-in runs in the user's
// own browser, which the backend sends back here with the outcome in the query; the listener
// turns that into an "auth-callback" payload and shows the browser a page that says so.
#include "core/util/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace vd::host {

inline constexpr std::uint16_t kAuthPort = 52847;
inline constexpr const char* kAuthRedirectURL = "http://127.0.0.1:52847/callback";
// A client gets this long to send its request headers; a slow or stuck one is dropped.
inline constexpr auto kAuthHeaderLimit = std::chrono::seconds(5);

class AuthListener {
 public:
  virtual ~AuthListener() = default;
  // Stops accepting and waits at most `grace` for requests in progress.
  virtual void shutdown(std::chrono::milliseconds grace) = 0;
};

// The fixed page every successful request answers with, whether or not sign-in worked: nothing
// of the request is echoed into it, so it can never carry script from a crafted link.
std::string_view authConfirmationPage();

// Starts listening on 127.0.0.1:port (only ever the redirect address's port outside tests); each
// callback's payload (the "auth-callback" event's shape) goes to onCallback, on the listener's
// thread. A port in use fails with the text the user sees; no other port is tried.
Result<std::unique_ptr<AuthListener>> startAuthListener(std::function<void(const json& payload)> onCallback,
                                                        std::uint16_t port = kAuthPort);

}  // namespace vd::host
