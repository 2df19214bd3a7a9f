#pragma once
// Keeps the views of several processes on one profile (the main window and note windows) in
// step: each write is announced as {t: "changed", tables: [...]} on the channel
// "vn:" + database name, and a process that hears of changes reloads those tables 150 ms
// later (every new message restarts the wait, so a burst of writes costs one reload).
#include "core/platform/channel.h"
#include "core/util/engine.h"
#include "core/util/result.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vd::notes {

inline constexpr std::chrono::milliseconds kReplicaReloadDelay{150};

class ReplicaChannel {
 public:
  using Reload = std::function<void(std::vector<std::string> tables)>;
  // Create and destroy on the engine thread; `reload` runs there.
  static Result<std::unique_ptr<ReplicaChannel>> open(const std::filesystem::path& profileDir,
                                                      const std::string& databaseName, Engine& engine, Reload reload);

  // Tells the other processes; failures are not the writer's problem (the other views catch
  // up at their next reload), so they are dropped.
  void announce(const std::vector<std::string>& tables);

 private:
  ReplicaChannel(Engine& engine, Reload reload) : engine_(engine), reload_(std::move(reload)) {}
  void heard(const json& message);

  Engine& engine_;
  Reload reload_;
  std::unique_ptr<platform::Channel> channel_;
  std::set<std::string> pending_;
  Engine::Timer timer_;
};

}  // namespace vd::notes
