/*
 * Links the processes of one profile through a named channel. Incoming messages are delivered on
 * the engine thread to heard. heard gathers valid table names into pending_ and restarts one
 * timer. When the timer fires, reload_ gets every table heard since the last reload, in a single
 * call.
 */
#include "core/notes/repo_replica.h"

#include "core/store/row.h"

namespace vd::notes {

Result<std::unique_ptr<ReplicaChannel>> ReplicaChannel::open(const std::filesystem::path& profileDir,
                                                             const std::string& databaseName, Engine& engine,
                                                             Reload reload) {
  // The constructor is private, so the object is made with new here.
  std::unique_ptr<ReplicaChannel> replica(new ReplicaChannel(engine, std::move(reload)));
  replica->channel_ = VD_TRY(platform::Channel::open(profileDir, "vn:" + databaseName, platform::deliverOn(engine)));
  // The handler holds a raw pointer to the replica, which owns the channel it is registered on.
  replica->channel_->onMessage([self = replica.get()](const json& message) { self->heard(message); });
  return replica;
}

// The result of post is ignored.
void ReplicaChannel::announce(const std::vector<std::string>& tables) {
  (void)channel_->post({{"t", "changed"}, {"tables", tables}});
}

void ReplicaChannel::heard(const json& message) {
  // Another process of this profile sent it, but it is still outside input: only known
  // table names get through.
  if (!message.is_object() || message.value("t", json()) != "changed") return;
  const json named = message.value("tables", json());
  if (!named.is_array()) return;
  for (const auto& table : named) {
    if (table.is_string() && store::isTable(table.get<std::string>())) pending_.insert(table.get<std::string>());
  }
  // A message with no valid table names leaves the running timer alone, so it neither starts nor
  // delays a reload.
  if (pending_.empty()) return;
  timer_.cancel();  // a new message restarts the wait
  timer_ = engine_.after(kReplicaReloadDelay, [this] {
    // pending_ is copied in sorted std::set order and cleared before reload_ runs, so names heard
    // during the reload start a new batch.
    std::vector<std::string> tables(pending_.begin(), pending_.end());
    pending_.clear();
    reload_(std::move(tables));
  });
}

}  // namespace vd::notes
