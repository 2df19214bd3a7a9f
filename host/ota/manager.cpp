/*
 * Keeps the record of downloaded page bundles (active, previous, staged, failed and bootPending)
 * and decides which one the host serves. start loads the state under the update root, rolls back a
 * bundle whose earlier launch was never confirmed, discards bundles not newer than the built-in
 * page, promotes a staged one and picks the active version. Background threads then fetch the
 * signed manifest and install newer bundles as staged. ApplyNow promotes a staged bundle at once,
 * and Ready confirms the served one. mu_ guards root_, state_ and active_, and changes reread the
 * shared state file first; shutdown stops and joins every background thread.
 */
#include "host/ota/manager.h"

#include "core/platform/profile.h"
#include "host/ota/build_settings.h"
#include "host/ota/codec.h"
#include "host/ota/install.h"
#include "host/ota/manifest.h"
#include "host/ota/version.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace vd::ota {
namespace fs = std::filesystem;
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(trimSpace(value)) : std::string();
}

}  // namespace

json OtaStatusInfo::toJson() const {
  return json{{"native", native}, {"ui", ui}, {"staged", staged}, {"ready", ready}, {"source", source}};
}

OtaConfig OtaConfig::fromEnvironment(const fs::path& configFolder) {
  OtaConfig config;
  config.manifestURL = defaultManifestURL();
  config.publicKeyHex = updateSigningKey();
  config.nativeVersion = ota::nativeVersion();
  config.embeddedBuiltAt = ota::embeddedBuiltAt();
  // Any non-empty frontenddevserverurl variable turns on dev mode, in which start and check do
  // nothing and ApplyNow refuses.
  config.devMode = !environment("frontenddevserverurl").empty();
  if (auto manifest = environment("VERDALIS_OTA_MANIFEST"); !manifest.empty()) config.manifestURL = manifest;

  if (auto home = environment("VERDALIS_OTA_HOME"); !home.empty()) {
    std::error_code ec;
    config.root = fs::absolute(home, ec);
    // A path that cannot be made absolute leaves root empty; start then logs rootError and stops.
    if (ec) {
      config.root.clear();
      config.rootError = ec.message();
    }
  } else if (configFolder.empty()) {
    config.rootError = "no user configuration folder";
  } else {
    config.root = configFolder / "ota";
  }
  return config;
}

OtaMgr::OtaMgr(OtaConfig config) : config_(std::move(config)) {}

OtaMgr::~OtaMgr() { shutdown(); }

OtaHostHooks OtaMgr::hooks() const {
  std::lock_guard lock(hooksMu_);
  return hooks_;
}

void OtaMgr::log(const std::string& line) const {
  if (auto h = hooks(); h.log) {
    h.log(line);
  } else {
    std::cerr << line << std::endl;
  }
}

void OtaMgr::emit(const std::string& event, const json& argument) const {
  if (auto h = hooks(); h.emit) h.emit(event, argument);
}

// ---- launch ----

void OtaMgr::start(OtaHostHooks hostHooks) {
  {
    std::lock_guard lock(hooksMu_);
    hooks_ = std::move(hostHooks);
  }
  // In dev mode root_ stays empty, so served() reports nothing and the bundle middleware never
  // answers.
  if (config_.devMode) return;
  if (config_.root.empty()) {
    log("ota dir: " + config_.rootError);
    return;
  }
  if (auto made = platform::ensureOwnerOnlyDir(config_.root); !made.ok()) {
    log("ota mkdir: " + made.error().message);
    return;
  }
  std::string chosen;
  {
    std::lock_guard lock(mu_);
    root_ = config_.root;
    // Order matters: rollback runs first, so a failed bundle is already marked when staleness,
    // promotion and the final choice look at it.
    state_ = loadState(root_);
    recoverLocked();
    discardStaleLocked();
    promoteStagedLocked();
    chosen = chooseActiveLocked();
    active_ = chosen;
    // bootPending names the bundle this launch serves, or is cleared for the built-in page. It
    // stays set until Ready clears it, and a later launch that still finds it rolls back.
    state_.bootPending = chosen;
    saveLocked();
  }
  if (!chosen.empty()) runInBackground([this] { watchReady(); });
  if (!config_.backgroundChecks) return;
  runInBackground([this] { check(); });
  runInBackground([this] {
    while (!waitOrStop(config_.checkInterval)) check();
  });
}

void OtaMgr::recoverLocked() {
  // Worked: with active "1.2.0", previous "1.1.0" and bootPending "1.2.0" at launch, 1.2.0 was
  // never confirmed. It is marked failed, and 1.1.0 becomes active if bundleOK accepts it;
  // otherwise the built-in page is used.
  if (state_.bootPending.empty()) return;
  const std::string pending = std::exchange(state_.bootPending, std::string());
  if (pending == state_.active) {
    log("ota: bundle " + pending + " did not become ready, rolling back");
    if (!state_.isFailed(pending)) state_.failed.push_back(pending);
    state_.active = !state_.previous.empty() && bundleOK(state_.previous) ? state_.previous : std::string();
    state_.previous.clear();
  }
  saveLocked();
}

void OtaMgr::discardStaleLocked() {
  bool changed = false;
  for (std::string* field : {&state_.active, &state_.previous, &state_.staged}) {
    // bundleBuiltAt gives 0 without a readable meta record, so such a bundle is always discarded;
    // one built exactly at embeddedBuiltAt is discarded too.
    if (field->empty() || bundleBuiltAt(*field) > config_.embeddedBuiltAt) continue;
    log("ota: discarding cached bundle " + *field + " (not newer than embedded UI)");
    removeBundle(*field);
    field->clear();
    changed = true;
  }
  if (changed) saveLocked();
}

void OtaMgr::promoteStagedLocked() {
  if (state_.staged.empty() || !bundleOK(state_.staged)) return;
  log("ota: applying " + state_.staged + " on launch");
  // previous changes only when a different bundle was active, so reapplying the same version keeps
  // the older fallback.
  if (!state_.active.empty() && state_.active != state_.staged) state_.previous = state_.active;
  state_.active = std::exchange(state_.staged, std::string());
  saveLocked();
}

std::string OtaMgr::chooseActiveLocked() {
  if (bundleOK(state_.active)) return state_.active;
  if (bundleOK(state_.previous)) {
    state_.active = std::exchange(state_.previous, std::string());
    saveLocked();
    return state_.active;
  }
  state_.active.clear();
  return {};
}

// ---- bundles on disk ----

std::optional<OtaManifest> OtaMgr::readMeta(const std::string& version) const {
  if (!validVersion(version) || root_.empty()) return std::nullopt;
  std::ifstream in(metaPath(root_, version), std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  auto meta = parseManifest(text.str());
  if (!meta.ok()) return std::nullopt;
  return std::move(meta).value();
}

std::int64_t OtaMgr::bundleBuiltAt(const std::string& version) const {
  auto meta = readMeta(version);
  return meta ? meta->builtAt : 0;
}

bool OtaMgr::bundleOK(const std::string& version) const {
  if (!validVersion(version) || state_.isFailed(version)) return false;
  std::error_code ec;
  if (!fs::exists(root_ / version / "index.html", ec)) return false;
  auto meta = readMeta(version);
  // A bundle without its meta record never qualifies: its age is unknown.
  if (!meta || meta->builtAt <= config_.embeddedBuiltAt) return false;
  // An empty minimum is taken as the host's own version; the bundle is refused when semverLess
  // puts the host below the minimum, for example host "2.3.0" against minimum "2.4.0".
  const std::string& minimum = meta->minNativeVersion.empty() ? config_.nativeVersion : meta->minNativeVersion;
  return !semverLess(config_.nativeVersion, minimum);
}

void OtaMgr::removeBundle(const std::string& version) const {
  // Versions come from state.json and the service; only a well-formed one names a path.
  if (!validVersion(version) || root_.empty()) return;
  std::error_code ec;
  fs::remove_all(root_ / version, ec);
  fs::remove(metaPath(root_, version), ec);
}

void OtaMgr::refreshLocked() {
  // Every host process works on the same state file; starting from what is on disk keeps one
  // process from undoing another's staging or failures.
  if (!root_.empty()) readState(root_, state_);
}

void OtaMgr::saveLocked() {
  if (!root_.empty()) (void)saveState(root_, state_);  // a failed save is retried by the next one
}

// ---- checking ----

void OtaMgr::check() {
  // stopping_ is also passed as the cancel flag below, so shutdown aborts a running manifest fetch
  // or download.
  if (config_.devMode || stopping_) return;
  fs::path root;
  {
    std::lock_guard lock(mu_);
    root = root_;
  }
  if (root.empty()) return;
  // mu_ is released before any network work so serving and Ready are not blocked; checkMu_ instead
  // keeps the timer loop and CheckNow from checking at the same time.
  std::lock_guard serial(checkMu_);

  auto fetched = fetchManifest(config_.manifestURL, config_.publicKeyHex, &stopping_);
  if (!fetched.ok()) {
    log("ota: manifest: " + fetched.error().message);
    return;
  }
  const OtaManifest& manifest = *fetched;
  if (config_.embeddedBuiltAt >= manifest.builtAt) {
    log("ota: ignoring " + manifest.version + " (not newer than embedded UI)");
    return;
  }
  bool known = false;
  std::int64_t newest = config_.embeddedBuiltAt;
  {
    std::lock_guard lock(mu_);
    refreshLocked();
    known = state_.staged == manifest.version || state_.isFailed(manifest.version);
    // Worked: with embedded 1000, an active bundle built at 2000 and a manifest built at 1500,
    // nothing newer is on offer and the check stops; a staged bundle's age does not count here.
    if (!state_.active.empty()) newest = std::max(newest, bundleBuiltAt(state_.active));
  }
  if (known || newest >= manifest.builtAt) return;
  if (semverLess(config_.nativeVersion, manifest.minNativeVersion)) {
    log("ota: " + manifest.version + " needs native " + manifest.minNativeVersion + " (have " +
        config_.nativeVersion + ")");
    return;
  }
  if (auto installed = installBundle(root, manifest, &stopping_); !installed.ok()) {
    log("ota: install: " + installed.error().message);
    std::lock_guard lock(mu_);
    // As installBundle requires, a failed install's folder and meta record are removed, under mu_
    // like other bundle changes.
    removeBundle(manifest.version);
    return;
  }
  {
    std::lock_guard lock(mu_);
    refreshLocked();
    state_.staged = manifest.version;
    saveLocked();
  }
  log("ota: staged " + manifest.version);
  emit("ota-available", manifest.version);
  prune();
}

void OtaMgr::prune() {
  fs::path root;
  std::vector<std::string> keep;
  {
    std::lock_guard lock(mu_);
    refreshLocked();
    root = root_;
    keep = {state_.active, state_.previous, state_.staged};
  }
  if (root.empty()) return;
  std::error_code ec;
  std::vector<fs::path> doomed;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    if (!entry.is_directory(ec) || entry.is_symlink(ec)) continue;
    const std::string name = entry.path().filename().string();
    // Leftover tmp- unpack folders are always removed; any folder not named by active, previous or
    // staged is removed too, along with its meta record.
    if (name.starts_with("tmp-")) {
      doomed.push_back(entry.path());
    } else if (std::find(keep.begin(), keep.end(), name) == keep.end()) {
      doomed.push_back(entry.path());
      doomed.push_back(metaPath(root, name));
    }
  }
  for (const auto& path : doomed) fs::remove_all(path, ec);
}

// ---- applying and readiness ----

Result<void> OtaMgr::ApplyNow() {
  if (config_.devMode) return Error::make("ota", "OTA is disabled in dev mode");
  std::string chosen;
  {
    std::lock_guard lock(mu_);
    refreshLocked();
    // Only a staged bundle that passes bundleOK can be applied; otherwise an error is returned and
    // nothing changes.
    if (root_.empty() || !bundleOK(state_.staged)) return Error::make("ota", "no update is ready");
    promoteStagedLocked();
    chosen = chooseActiveLocked();
    active_ = chosen;
    if (!chosen.empty()) {
      state_.bootPending = chosen;
      saveLocked();
    }
  }
  if (auto h = hooks(); h.reload) h.reload();
  if (!chosen.empty()) runInBackground([this] { watchReady(); });
  return okResult();
}

void OtaMgr::Ready() {
  std::lock_guard lock(mu_);
  refreshLocked();
  // Only a confirmation of the bundle this process serves counts: a page of another
  // version must not vouch for a bundle it never loaded.
  if (state_.bootPending.empty() || state_.bootPending != active_) return;
  state_.bootPending.clear();
  saveLocked();
}

void OtaMgr::watchReady() {
  // Returns early on shutdown; otherwise it only logs, since the rollback itself happens in
  // recoverLocked at the next launch.
  if (waitOrStop(config_.readyWait)) return;
  std::lock_guard lock(mu_);
  refreshLocked();
  if (!state_.bootPending.empty() && state_.bootPending == active_) {
    log("ota: OtaReady() was not called in time; will roll back on next launch");
  }
}

OtaStatusInfo OtaMgr::Status() const {
  std::lock_guard lock(mu_);
  // A copy is refreshed from disk so this const method leaves state_ untouched; ready means
  // something is staged, not that bundleOK accepted it.
  OtaState current = state_;
  if (!root_.empty()) readState(root_, current);
  OtaStatusInfo info;
  info.native = config_.nativeVersion;
  info.ui = active_.empty() ? config_.nativeVersion : active_;
  info.staged = current.staged;
  info.ready = !current.staged.empty();
  info.source = active_.empty() ? "embedded" : "ota";
  return info;
}

OtaStatusInfo OtaMgr::CheckNow() {
  check();
  return Status();
}

void OtaMgr::CheckNowInBackground(std::function<void(const OtaStatusInfo&)> done) {
  // Shared so that done still exists if runInBackground refuses the task; it is then called at
  // once, on this thread, with the current status.
  auto shared = std::make_shared<std::function<void(const OtaStatusInfo&)>>(std::move(done));
  if (!runInBackground([this, shared] { (*shared)(CheckNow()); })) (*shared)(Status());
}

bool OtaMgr::servingOTA() const {
  std::lock_guard lock(mu_);
  return !active_.empty();
}

OtaMgr::Served OtaMgr::served() const {
  std::lock_guard lock(mu_);
  return Served{root_, active_};
}

// ---- background work ----

bool OtaMgr::runInBackground(std::function<void()> task) {
  std::lock_guard lock(tasksMu_);
  // stopping_ is checked under tasksMu_, which shutdown takes after setting it, so every accepted
  // task ends up in the list that shutdown joins.
  if (stopping_) return false;
  // Threads of earlier tasks that have ended are joined here, so repeated checks do not pile up.
  std::erase_if(tasks_, [](Task& t) {
    if (!t.finished->load()) return false;
    t.thread.join();
    return true;
  });
  auto finished = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back(Task{std::thread([task = std::move(task), finished] {
                          task();
                          finished->store(true);
                        }),
                        finished});
  return true;
}

bool OtaMgr::waitOrStop(std::chrono::milliseconds duration) {
  std::unique_lock lock(stopMu_);
  // True when stopping, at once if it already was; false when the duration ends first.
  return stopCv_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

void OtaMgr::shutdown() {
  {
    std::lock_guard lock(stopMu_);
    // Set under stopMu_ so a waiter cannot check the flag and then miss the notification.
    stopping_ = true;
  }
  stopCv_.notify_all();
  std::vector<Task> tasks;
  {
    std::lock_guard lock(tasksMu_);
    // Joined outside tasksMu_, so a finishing task that calls runInBackground gets a refusal
    // instead of a deadlock.
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) {
    if (t.thread.joinable()) t.thread.join();
  }
}

}  // namespace vd::ota
