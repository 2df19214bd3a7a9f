#pragma once
// The update manager: one per host process. It settles at launch which downloaded bundle (if
// any) this process serves, checks the update service in the background, stages new bundles,
// promotes them at the next launch or on request, and rolls back a bundle whose page never
// reported ready.
#include "core/util/result.h"
#include "host/ota/manifest.h"
#include "host/ota/state.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vd::ota {

struct OtaStatusInfo {
  std::string native;  // the host's own version
  std::string ui;      // the version of the page files served
  std::string staged;  // downloaded and waiting, or ""
  bool ready = false;  // exactly when staged is non-empty
  std::string source;  // "ota" or "embedded"
  json toJson() const;
};

// What the manager needs from the window around it.
struct OtaHostHooks {
  std::function<void(const std::string& line)> log;  // information log; standard error when unset
  std::function<void(const std::string& event, const json& argument)> emit;
  std::function<void()> reload;  // reloads the page (served again through the middleware)
};

struct OtaConfig {
  std::filesystem::path root;  // the update root; empty when it could not be found
  std::string rootError;       // why root is empty
  std::string manifestURL;
  std::string publicKeyHex;
  std::string nativeVersion;
  std::int64_t embeddedBuiltAt = 0;
  bool devMode = false;  // the page comes from a development server: the manager does nothing
  bool backgroundChecks = true;  // the check at start and the periodic one; tests drive checks
  std::chrono::milliseconds checkInterval = std::chrono::hours(4);
  std::chrono::milliseconds readyWait = std::chrono::seconds(15);

  // Build settings plus the environment: "VERDALIS_OTA_HOME" replaces
  // <configFolder>/ota as the root, "VERDALIS_OTA_MANIFEST" the manifest address, and a
  // non-empty "frontenddevserverurl" turns the manager off. configFolder is the program's own
  // folder in the user's configuration folder (empty when there is none).
  static OtaConfig fromEnvironment(const std::filesystem::path& configFolder);
};

class OtaMgr {
 public:
  explicit OtaMgr(OtaConfig config);
  ~OtaMgr();  // ends the background work (as when the application's context ends)
  OtaMgr(const OtaMgr&) = delete;
  OtaMgr& operator=(const OtaMgr&) = delete;

  // The launch sequence: roll back, discard, promote, choose; then one check at once and one
  // every checkInterval in the background.
  void start(OtaHostHooks hooks);
  // One update check. Checks in one process run one at a time.
  void check();
  // Applies a staged bundle now and reloads the page.
  Result<void> ApplyNow();
  // The page rendered: the bundle it came from is confirmed.
  void Ready();
  OtaStatusInfo Status() const;
  // One complete check on the caller's thread, then the status. Never fails.
  OtaStatusInfo CheckNow();
  // The same on a thread of the manager's own, then done(status), so a transport's thread is
  // never held for the length of a download. After shutdown, done gets the status at once.
  void CheckNowInBackground(std::function<void(const OtaStatusInfo&)> done);
  bool servingOTA() const;
  // Deletes leftover unpack folders and every bundle that is not active, previous or staged.
  void prune();

  // What the middleware needs per request: the update root and the served version ("" when
  // the built-in files are served).
  struct Served {
    std::filesystem::path root;
    std::string active;
  };
  Served served() const;

  // Stops and joins the background work; later checks do nothing. Called by the destructor.
  void shutdown();

 private:
  OtaHostHooks hooks() const;
  void log(const std::string& line) const;
  void emit(const std::string& event, const json& argument) const;
  // False when the manager is shutting down and the task will not run.
  bool runInBackground(std::function<void()> task);
  void watchReady();
  // Waits for the duration; true when shutdown came first.
  bool waitOrStop(std::chrono::milliseconds duration);

  std::optional<OtaManifest> readMeta(const std::string& version) const;
  std::int64_t bundleBuiltAt(const std::string& version) const;
  bool bundleOK(const std::string& version) const;
  void removeBundle(const std::string& version) const;

  // With mu_ held.
  void refreshLocked();
  void saveLocked();
  void recoverLocked();
  void discardStaleLocked();
  void promoteStagedLocked();
  std::string chooseActiveLocked();

  const OtaConfig config_;

  mutable std::mutex hooksMu_;  // set once by start; never held while calling a hook
  OtaHostHooks hooks_;

  mutable std::mutex mu_;  // guards root_, state_ and active_
  std::filesystem::path root_;
  OtaState state_;
  std::string active_;

  std::mutex checkMu_;  // one check at a time; taken before mu_
  std::atomic<bool> stopping_{false};
  std::mutex stopMu_;
  std::condition_variable stopCv_;
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::mutex tasksMu_;
  std::vector<Task> tasks_;
};

}  // namespace vd::ota
