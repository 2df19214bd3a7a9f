#pragma once
// The workspace session of the signed-out mode: the local database "korvel-notes-local" in the
// profile, its clock, the note engine for the local workspace, the channel that keeps other
// processes' views current, and the version history. Built, used and dropped on the engine
// thread.
#include "core/bridge/dispatcher.h"
#include "core/notes/repo.h"
#include "core/notes/repo_bridge.h"
#include "core/notes/repo_replica.h"
#include "core/notes/versions.h"
#include "core/store/hlc.h"
#include "core/store/store.h"
#include "core/util/engine.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace vd::shell {

class LocalSession {
 public:
  // Opens the database and the channel and loads the view. Nothing is written yet.
  static Result<std::unique_ptr<LocalSession>> open(const std::filesystem::path& profileDir, Engine& engine,
                                                    const Clock& clock, bridge::Dispatcher& dispatcher);
  ~LocalSession();

  // Removes notes trashed more than 30 days ago, then fills a fresh profile with the demo
  // content; done(true) when it did.
  void start(std::function<void(Result<bool> seeded)> done);

  notes::RepoAccess access() { return {repo_.get(), versions_.get()}; }
  notes::Repo& repo() { return *repo_; }
  const store::Store& store() const { return *store_; }

 private:
  LocalSession() = default;

  std::unique_ptr<store::Store> store_;
  std::unique_ptr<store::Hlc> hlc_;
  std::unique_ptr<notes::ReplicaChannel> replica_;
  std::unique_ptr<notes::Repo> repo_;
  std::unique_ptr<notes::LocalVersions> versions_;
  std::function<void()> stopForwarding_;
};

}  // namespace vd::shell

namespace vd::shell {

// Registers "session.startLocal" (opens the session into `slot` and starts it; a second call
// answers for the open one) and the repo.* operations on whatever `slot` holds. `slot` must
// outlive the dispatcher's use of these operations and be emptied on the engine thread.
void registerLocalSessionOperations(bridge::Dispatcher& dispatcher, Engine& engine,
                                    const std::filesystem::path& profileDir, const Clock& clock,
                                    std::unique_ptr<LocalSession>& slot);

}  // namespace vd::shell
