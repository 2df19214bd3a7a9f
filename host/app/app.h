#pragma once
// The host object: one per process, bound to the page through the dispatcher. It knows which
// note this process shows, turns deep links into "auth-callback" events, and owns the sign-in
// listener's lifetime.
#include "core/bridge/dispatcher.h"
#include "host/app/auth_listener.h"
#include "host/app/shell.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vd::ota {
class OtaMgr;
}

namespace vd::host {

inline constexpr auto kGracefulStop = std::chrono::seconds(2);

class App {
 public:
  // updates: this process's update manager, started with the App and stopped with it.
  App(bridge::Dispatcher& dispatcher, std::vector<std::string> launchArgs, ota::OtaMgr* updates = nullptr);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Registers the operations the App answers itself.
  void registerOperations();

  // Called by the front: once the window (or server) exists and before the page loads; when the
  // page has loaded; once when the program closes.
  void startup(Shell& shell);
  void domReady(Shell& shell);
  void shutdown();
  // A later launch of the program handed us its arguments.
  void onSecondInstance(const std::vector<std::string>& args);

  // Bound operations.
  Result<void> openNoteWindow(const std::string& noteId, const std::string& workspaceId);
  json noteWindowInfo() const;
  void setNoteWindow(const std::string& noteId, const std::string& workspaceId);
  Result<void> openInBrowser(const std::string& url);
  Result<std::string> startAuthListener();
  static std::string platform();

  ota::OtaMgr* updates() const { return updates_; }
  // The front the App runs in, once it started; nullptr before.
  Shell* shell() const { return ctx_.load(); }

  // Passes every "verdalis:" argument to emitCallbackFromURL.
  void handleLaunchArgs(const std::vector<std::string>& args);
  // A verdalis, http or https URL becomes an "auth-callback" event and raises the window;
  // anything else is ignored.
  void emitCallbackFromURL(const std::string& url);

 private:
  void emitAuth(const json& payload);

  bridge::Dispatcher& dispatcher_;
  const std::vector<std::string> launchArgs_;
  ota::OtaMgr* const updates_;
  std::atomic<Shell*> ctx_{nullptr};

  std::mutex mu_;  // guards server_
  std::unique_ptr<AuthListener> server_;

  // Written at start-up and by SetNoteWindow while calls may read them.
  mutable std::mutex noteMu_;
  std::string noteID_;
  std::string workspaceID_;
};

}  // namespace vd::host
