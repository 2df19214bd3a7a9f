#pragma once
// The note engine as the page reaches it: the "repo.*" bridge operations (positional JSON
// arguments, shapes in bridge/repo.json) and the "repo:changed" event.
#include "core/bridge/dispatcher.h"
#include "core/util/engine.h"

#include <functional>

namespace vd::notes {

class Repo;
class LocalVersions;
class PersonalSealing;
class EncryptedNotebooks;

// What the operations work on: the open workspace's engine, its version history and the
// sealing of its personally locked notes.
struct RepoAccess {
  Repo* repo = nullptr;
  LocalVersions* versions = nullptr;
  PersonalSealing* sealing = nullptr;
  EncryptedNotebooks* encryptedNotebooks = nullptr;
};

// Every handler runs on the engine thread and asks `current` for the open workspace; without
// one the call fails with "no_session". Arguments of the wrong shape fail with "invalid".
void registerRepoOperations(bridge::Dispatcher& dispatcher, Engine& engine, std::function<RepoAccess()> current);

// Emits "repo:changed" {tables} after every change of the repo's view; the returned function
// stops it.
std::function<void()> forwardRepoChanges(bridge::Dispatcher& dispatcher, Repo& repo);

}  // namespace vd::notes
