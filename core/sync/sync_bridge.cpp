/*
 * Registers the "sync.*" bridge operations. Each handler posts its work to the engine thread and
 * calls current() only when that work runs, so the lookup sees the session as it is then. The add
 * helper wraps every operation that fails with "no_sync" when there is no engine. sync.state is
 * registered on its own because it answers null instead.
 */
#include "core/sync/sync_bridge.h"

#include "core/sync/sync_engine.h"

namespace vd::sync {
namespace {

using Op = std::function<void(SyncEngine&, const json& args, bridge::Reply reply)>;

Result<bool> boolArg(const json& args, std::size_t index, const char* name) {
  // A missing or non-boolean argument, such as [] or ["yes"], gives an "invalid" error that names
  // the argument.
  if (index >= args.size() || !args[index].is_boolean()) return Error::make("invalid", std::string(name) + " must be true or false");
  return args[index].get<bool>();
}

// Converts the run's counters to JSON, or passes the run's error through unchanged.
Result<json> countersOf(Result<RunCounters> r) {
  if (!r.ok()) return r.takeError();
  return r->toJson();
}

}  // namespace

void registerSyncOperations(bridge::Dispatcher& dispatcher, Engine& engine, std::function<SyncEngine*()> current) {
  const auto add = [&](const char* name, Op op) {
    // engine is held by reference, so it must outlive every handler the dispatcher keeps.
    dispatcher.add(name, [&engine, current, op = std::move(op)](const json& args, bridge::Reply reply) {
      // args and reply are captured by value, so the posted task owns them after the handler
      // returns.
      engine.post([current, op, args, reply = std::move(reply)] {
        SyncEngine* sync = current();
        if (sync == nullptr) return reply(Error::make("no_sync", "sync is off in the signed-out mode"));
        op(*sync, args, reply);
      });
    });
  };
  dispatcher.add("sync.state", [&engine, current](const json&, bridge::Reply reply) {
    engine.post([current, reply = std::move(reply)] {
      SyncEngine* sync = current();
      reply(sync == nullptr ? json(nullptr) : sync->state().toJson());
    });
  });
  add("sync.syncOnce", [](SyncEngine& s, const json&, bridge::Reply reply) {
    // The reply is sent only when the run finishes. A run that is joined gets the same counters as
    // the run it joins.
    s.syncOnce([reply](Result<RunCounters> r) { reply(countersOf(std::move(r))); });
  });
  add("sync.rescan", [](SyncEngine& s, const json&, bridge::Reply reply) {
    s.rescan([reply](Result<RunCounters> r) { reply(countersOf(std::move(r))); });
  });
  add("sync.retryQuota", [](SyncEngine& s, const json&, bridge::Reply reply) {
    auto n = s.retryQuota();
    reply(n.ok() ? Result<json>(json(*n)) : Result<json>(n.takeError()));
  });
  add("sync.setOnline", [](SyncEngine& s, const json& args, bridge::Reply reply) {
    auto online = boolArg(args, 0, "online");
    if (!online.ok()) return reply(online.takeError());
    // Replies null only after the engine has taken the new state.
    s.setOnline(*online);
    reply(json(nullptr));
  });
  add("sync.setVisible", [](SyncEngine& s, const json& args, bridge::Reply reply) {
    auto visible = boolArg(args, 0, "visible");
    if (!visible.ok()) return reply(visible.takeError());
    s.setVisible(*visible);
    reply(json(nullptr));
  });
}

}  // namespace vd::sync
