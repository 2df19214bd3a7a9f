#pragma once
// The core as the host sees it: one per process. It owns the engine thread and registers the
// core operations ("namespace.operation") in the host's dispatcher.
#include "core/auth/auth_service.h"
#include "core/bridge/dispatcher.h"
#include "core/shell/page_settings.h"
#include "core/util/engine.h"
#include "core/util/result.h"
#include "core/util/time.h"

#include <filesystem>
#include <memory>

namespace vd {

namespace shell {
class VaultService;
class WorkspaceSession;
}
namespace exchange {
class Transfers;
}
namespace attachments {
class LocalFiles;
class FileTarget;
}
namespace calendar {
class ReminderWatch;
}
namespace platform {
class KeyValueStore;
}

struct CoreOptions {
  std::filesystem::path profileDir;
  const Clock* clock = &SystemClock::instance();
  // The host's folder of files kept on this computer; nullptr where there is none.
  attachments::LocalFiles* localFiles = nullptr;
  // PBKDF2 rounds for passphrases set up from now on (each record keeps its own count).
  std::uint32_t passphraseIterations = 600000;
  // The process that holds the main window (or `serve`) shows reminders; note windows don't,
  // so one reminder never shows in every window.
  bool reminders = false;
};

class Core {
 public:
  static Result<std::unique_ptr<Core>> open(CoreOptions options, bridge::Dispatcher& dispatcher);
  ~Core();

  Engine& engine() { return engine_; }
  const std::filesystem::path& profileDir() const { return options_.profileDir; }
  const Clock& clock() const { return *options_.clock; }
  auth::AuthService& auth() { return *auth_; }
  shell::PageSettings& pageSettings() { return *pageSettings_; }
  // Files between the page and the core: exports to download or save, uploads to read.
  exchange::Transfers& transfers() { return *transfers_; }
  shell::VaultService& vaults() { return *vaults_; }

 private:
  Core(CoreOptions options, bridge::Dispatcher& dispatcher);
  void registerOperations();
  void registerQuotaOperations();
  Result<void> watchReminders();

  CoreOptions options_;
  bridge::Dispatcher& dispatcher_;
  Engine engine_;
  std::unique_ptr<shell::WorkspaceSession> session_;  // signed out or signed in; engine thread only
  std::unique_ptr<auth::AuthService> auth_;
  std::unique_ptr<shell::PageSettings> pageSettings_;
  std::unique_ptr<exchange::Transfers> transfers_;
  std::unique_ptr<attachments::FileTarget> fileTarget_;
  std::unique_ptr<shell::VaultService> vaults_;  // one vault per user, kept across sessions
  std::unique_ptr<platform::KeyValueStore> firedReminders_;
  std::unique_ptr<calendar::ReminderWatch> reminders_;  // main window and `serve` only
  int reminderListener_ = 0;
};

}  // namespace vd
