/*
 * Wires a SyncEngine to this session's transport, timers, run lock and a broadcast channel, and
 * relays its change, state and quota callbacks to the options. open validates the options, opens
 * the channel, then builds the engine. Every callback and channel handler captures the raw session
 * pointer, so the destructor tears down the engine and channel before the members they use.
 * Incoming channel messages collect table names and trigger one delayed reload.
 */
#include "core/sync/sync_session.h"

#include "core/store/row.h"
#include "core/util/uuid.h"

#include <random>

namespace vd::sync {

SyncSession::SyncSession(Engine& engine, SyncSessionOptions options)
    : engine_(engine),
      options_(std::move(options)),
      transport_(engine, options_.client),
      timers_(engine),
      lock_(engine, options_.profileDir) {}

Result<std::unique_ptr<SyncSession>> SyncSession::open(Engine& engine, SyncSessionOptions options) {
  if (options.store == nullptr || options.hlc == nullptr || !options.client) {
    return Error::make("invalid", "a sync session needs a store, a clock and a backend client");
  }
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<SyncSession> session(new SyncSession(engine, std::move(options)));
  SyncSession* self = session.get();
  // The channel name is "vn:" plus the store's name, so only windows on the same database hear
  // each other.
  session->channel_ = VD_TRY(platform::Channel::open(session->options_.profileDir, "vn:" + session->options_.store->name(),
                                                     platform::deliverOn(engine)));
  session->channel_->onMessage([self](const json& message) { self->received(message); });
  SyncCallbacks callbacks;
  // A completed run reloads this window first, then tells the other windows.
  callbacks.onChange = [self](const std::vector<std::string>& tables) {
    if (self->options_.reload) self->options_.reload(tables);
    self->broadcast(tables);
  };
  callbacks.onState = [self](const SyncState& state) {
    if (self->options_.onState) self->options_.onState(state);
  };
  callbacks.onQuota = [self](const json& details, std::size_t count) {
    if (self->options_.onQuota) self->options_.onQuota(details, count);
  };
  // One generator, seeded once and shared by every copy of the jitter lambda, so all copies draw
  // from a single sequence.
  auto random = std::make_shared<std::mt19937_64>(std::random_device{}());
  session->sync_ = std::make_unique<SyncEngine>(
      SyncDeps{*session->options_.store, *session->options_.hlc, *session->options_.clock, session->transport_,
               session->timers_, session->lock_, store::NewIdFn(&newUuid),
               [random] { return std::uniform_real_distribution<double>(0, 1)(*random); }},
      std::move(callbacks));
  return session;
}

SyncSession::~SyncSession() {
  sync_.reset();  // stops timers first: nothing may fire into a half-destroyed session
  reloadTimer_.reset();
  channel_.reset();
}

void SyncSession::localWrite(const std::string& table) {
  broadcast({table});
  sync_->localWrite();
}

void SyncSession::broadcast(const std::vector<std::string>& tables) {
  // Best effort: a window that misses this still reloads after its own next run.
  (void)channel_->post(json{{"t", "changed"}, {"tables", tables}});
}

void SyncSession::received(const json& message) {
  if (!message.is_object() || message.value("t", json()) != "changed" || !message.contains("tables") ||
      !message["tables"].is_array()) {
    return;
  }
  for (const auto& table : message["tables"]) {
    if (table.is_string() && store::isTable(table.get<std::string>())) toReload_.insert(table.get<std::string>());
  }
  if (toReload_.empty()) return;
  // toReload_ is a set, so repeated names merge: a message naming table a, then one naming a and b
  // within the wait, give one reload of a and b.
  reloadTimer_ = timers_.after(std::chrono::milliseconds(150), [this] {
    std::vector<std::string> tables(toReload_.begin(), toReload_.end());
    toReload_.clear();
    if (options_.reload) options_.reload(tables);
  });
}

}  // namespace vd::sync
