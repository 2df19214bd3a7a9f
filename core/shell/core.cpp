#include "core/shell/core.h"

#include "core/exchange/exchange_bridge.h"
#include "core/exchange/transfers.h"
#include "core/shell/local_session.h"
#include "core/shell/signed_in_session.h"
#include "core/platform/profile.h"
#include "core/sync/sync_bridge.h"

namespace vd {

Core::Core(CoreOptions options, bridge::Dispatcher& dispatcher)
    : options_(std::move(options)), dispatcher_(dispatcher) {}

Core::~Core() {
  // The session's channel and timers live on the engine thread, so it closes there.
  if (session_) engine_.runSync([this] { session_.reset(); });
  // The settings' change channel delivers on the engine thread, so it closes there.
  if (pageSettings_) engine_.runSync([this] { pageSettings_.reset(); });
  // Its expiry timers belong to the engine thread too.
  if (transfers_) engine_.runSync([this] { transfers_.reset(); });
}

Result<std::unique_ptr<Core>> Core::open(CoreOptions options, bridge::Dispatcher& dispatcher) {
  VD_TRY(platform::ensureOwnerOnlyDir(options.profileDir));
  std::unique_ptr<Core> core(new Core(std::move(options), dispatcher));
  core->auth_ = VD_TRY(auth::AuthService::open(core->profileDir(), core->engine_, dispatcher, core->clock()));
  core->auth_->registerOperations();
  core->pageSettings_ = VD_TRY(shell::PageSettings::open(core->profileDir(), core->engine_));
  core->pageSettings_->registerOperations(dispatcher);
  core->transfers_ = VD_TRY(exchange::Transfers::open(core->profileDir() / "transfers", core->engine_));
  core->registerOperations();
  return core;
}

void Core::registerOperations() {
  // A round trip through the engine thread: proves the path from either transport to the core
  // and back, and the event channel with it.
  dispatcher_.add("core.ping", [this](const json& args, bridge::Reply reply) {
    std::string text = args.size() > 0 && args[0].is_string() ? args[0].get<std::string>() : "";
    engine_.post([this, text, reply = std::move(reply)] {
      dispatcher_.emit("core:pong", json{{"text", text}});
      reply(json{{"pong", text}, {"version", VERDALIS_VERSION}, {"time", isoFromMs(clock().nowMs())}});
    });
  });

  // The signed-out workspace opens with session.startLocal, a signed-in one with the start the
  // sign-in service answers; until then repo.* answer "no_session".
  shell::registerLocalSessionOperations(dispatcher_, engine_, profileDir(), clock(), session_);
  shell::connectSignedInSessions(*auth_, dispatcher_, engine_, profileDir(), clock(), session_);
  // Without a signed-in session sync.state answers null (the signed-out mode) and the other
  // sync.* operations "no_sync".
  sync::registerSyncOperations(dispatcher_, engine_, [this] { return session_ ? session_->sync() : nullptr; });
  // Images join imports and exports once the workspace has an attachments pipeline.
  exchange::registerExchangeOperations(
      dispatcher_, {.engine = &engine_,
                    .transfers = transfers_.get(),
                    .clock = &clock(),
                    .current = [this] { return session_ ? session_->access() : notes::RepoAccess{}; },
                    .images = {},
                    .media = {}});
}

}  // namespace vd
