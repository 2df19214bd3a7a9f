#pragma once
// The note engine as the page reaches it: the "repo.*" bridge operations (positional JSON
// arguments, shapes in bridge/repo.json) and the "repo:changed" event.
#include "core/bridge/dispatcher.h"
#include "core/util/engine.h"

#include <functional>

namespace vd::notes {

class Repo;

// Every handler runs on the engine thread and asks `current` for the open workspace's engine;
// without one the call fails with "no_session".
void registerRepoOperations(bridge::Dispatcher& dispatcher, Engine& engine, std::function<Repo*()> current);

}  // namespace vd::notes
