#include "core/shell/core.h"

#include "core/exchange/exchange_bridge.h"
#include "core/exchange/transfers.h"
#include "core/attachments/attachments_bridge.h"
#include "core/quota/quota_tracker.h"
#include "core/shell/local_session.h"
#include "core/shell/signed_in_session.h"
#include "core/shell/vault_service.h"
#include "core/platform/profile.h"
#include "core/sync/sync_bridge.h"

#include "core/calendar/calendar_bridge.h"
#include "core/calendar/reminders.h"

namespace vd {
namespace {

// Exported events without a UID of their own get "<id>@" + the service's domain.
std::string uidHost(const std::optional<backend::BackendSettings>& settings) {
  if (!settings) return "localhost";
  std::string origin = settings->serviceOrigin.empty() ? settings->url : settings->serviceOrigin;
  if (const auto scheme = origin.find("://"); scheme != std::string::npos) origin.erase(0, scheme + 3);
  origin = origin.substr(0, origin.find_first_of("/?#"));
  if (const auto at = origin.rfind('@'); at != std::string::npos) origin.erase(0, at + 1);
  // A port is no part of a domain; an IPv6 literal keeps its brackets.
  origin = origin.starts_with('[') ? origin.substr(0, origin.find(']') + 1) : origin.substr(0, origin.find(':'));
  return origin.empty() ? "localhost" : origin;
}

}  // namespace

Core::Core(CoreOptions options, bridge::Dispatcher& dispatcher)
    : options_(std::move(options)), dispatcher_(dispatcher) {}

Core::~Core() {
  if (reminderListener_ != 0) dispatcher_.unsubscribe(reminderListener_);
  // The watch's timers and its store's change channel belong to the engine thread.
  if (reminders_ || firedReminders_) engine_.runSync([this] {
    reminders_.reset();
    firedReminders_.reset();
  });
  // The session's channel and timers live on the engine thread, so it closes there.
  if (session_) engine_.runSync([this] { session_.reset(); });
  // The settings' change channels deliver on the engine thread, so they close there.
  if (pageSettings_) engine_.runSync([this] { pageSettings_.reset(); });
  // Its expiry timers belong to the engine thread too.
  if (transfers_) engine_.runSync([this] { transfers_.reset(); });
  if (fileTarget_) engine_.runSync([this] { fileTarget_.reset(); });
  // Vaults answer on the engine thread; their keys are wiped as they go.
  if (vaults_) engine_.runSync([this] { vaults_.reset(); });
}

Result<std::unique_ptr<Core>> Core::open(CoreOptions options, bridge::Dispatcher& dispatcher) {
  VD_TRY(platform::ensureOwnerOnlyDir(options.profileDir));
  std::unique_ptr<Core> core(new Core(std::move(options), dispatcher));
  core->auth_ = VD_TRY(auth::AuthService::open(core->profileDir(), core->engine_, dispatcher, core->clock()));
  core->auth_->registerOperations();
  core->pageSettings_ = VD_TRY(shell::PageSettings::open(core->profileDir(), core->engine_));
  core->pageSettings_->registerOperations(dispatcher);
  core->transfers_ = VD_TRY(exchange::Transfers::open(core->profileDir() / "transfers", core->engine_));
  bridge::Dispatcher* events = &dispatcher;
  core->fileTarget_ = VD_TRY(attachments::FileTarget::open(core->profileDir(), core->engine_, [events](const std::string& target) {
    events->emit(attachments::kFileTargetEvent, target);
  }));
  core->vaults_ = VD_TRY(shell::VaultService::open(core->profileDir(), core->engine_, dispatcher, core->clock(),
                                                    core->options_.passphraseIterations));
  core->vaults_->registerOperations();
  core->registerOperations();
  if (core->options_.reminders) VD_TRY_VOID(core->watchReminders());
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
  const shell::SessionMedia media{options_.localFiles, fileTarget_.get()};
  shell::registerLocalSessionOperations(dispatcher_, engine_, profileDir(), clock(), *vaults_, session_, media);
  shell::connectSignedInSessions(*auth_, dispatcher_, engine_, profileDir(), clock(), *vaults_, session_, media);
  attachments::registerAttachmentOperations(dispatcher_, engine_, [this] { return session_ ? session_->uploader() : nullptr; },
                                            *fileTarget_);
  registerQuotaOperations();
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
  // calendar.* act on the open session's events where it has a calendar.
  calendar::registerCalendarOperations(
      dispatcher_, engine_, [this] { return session_ ? session_->calendar() : calendar::CalendarAccess{}; },
      {&platform::ZoneDatabase::system(), &clock(), uidHost(auth_->settings())});
}

Result<void> Core::watchReminders() {
  firedReminders_ = VD_TRY(platform::KeyValueStore::open(profileDir(), platform::deliverOn(engine_)));
  const auto& zone = platform::ZoneDatabase::system().device();
  reminders_ = std::make_unique<calendar::ReminderWatch>(
      engine_, clock(), *firedReminders_, zone,
      [this]() -> calendar::ReminderWatch::Sources {
        const calendar::CalendarAccess access = session_ ? session_->calendar() : calendar::CalendarAccess{};
        // Viewers get no reminders. Without a calendar (signed out, a single shared notebook)
        // dated tasks still remind.
        if (access.readOnly) return {};
        return {access.available ? access.book : nullptr, access.notes};
      },
      [this](const json& due) { dispatcher_.emit(std::string(calendar::kReminderEvent), due); });
  // Every change of the notes or events may bring a reminder due; the 30-second tick covers time.
  reminderListener_ = dispatcher_.subscribe([this](const std::string& name, const json&) {
    if (name == "repo:changed") engine_.post([this] {
      if (reminders_) reminders_->changed();
    });
  });
  engine_.post([this] { reminders_->start(); });
  return okResult();
}

void Core::registerQuotaOperations() {
  dispatcher_.add("quota.state", [this](const json&, bridge::Reply reply) {
    engine_.post([this, reply = std::move(reply)] {
      quota::QuotaTracker* tracker = session_ ? session_->quota() : nullptr;
      reply(tracker ? tracker->state() : json(nullptr));
    });
  });
  dispatcher_.add("quota.retry", [this](const json&, bridge::Reply reply) {
    engine_.post([this, reply = std::move(reply)] {
      if (!session_) return reply(Error::make("no_sync", "sync is off in the signed-out mode"));
      session_->retryQuota(reply);
    });
  });
  // The storage panel's usage: fetched now through the open session, or straight from the
  // backend when no session is open.
  dispatcher_.add("quota.usage", [this](const json&, bridge::Reply reply) {
    engine_.post([this, reply = std::move(reply)] {
      quota::QuotaTracker* tracker = session_ ? session_->quota() : nullptr;
      if (tracker && tracker->available()) {
        return tracker->refresh(true, [tracker, reply](const std::optional<quota::Usage>&) { reply(tracker->state()); });
      }
      auto client = auth_->backend();
      if (!client) return reply(Error::make("signed_out", "Usage isn’t available right now"));
      engine_.background([client] { return client->rpc("my_usage", json::object()); }, [reply](Result<json> usage) {
        if (!usage.ok()) return reply(usage.takeError());
        reply(json{{"available", true}, {"usage", quota::normalizeUsage(*usage).toJson()}, {"banner", nullptr}});
      });
    });
  });
}

}  // namespace vd
