#pragma once
// The sync engine as the page reaches it: the "sync.*" bridge operations (shapes in
// bridge/sync.json). The "sync:state" event is emitted by whoever builds the engine, from its
// onState callback, with SyncState::toJson().
#include "core/bridge/dispatcher.h"
#include "core/util/engine.h"

#include <functional>

namespace vd::sync {

class SyncEngine;

inline constexpr const char* kSyncStateEvent = "sync:state";

// Handlers run on the engine thread and ask `current` for the signed-in session's engine. In
// the signed-out mode there is none: sync.state answers null and the others fail with
// "no_sync".
void registerSyncOperations(bridge::Dispatcher& dispatcher, Engine& engine, std::function<SyncEngine*()> current);

}  // namespace vd::sync
