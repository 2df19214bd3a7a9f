#include "core/sync/sync_engine.h"

#include "core/store/row.h"

#include <algorithm>
#include <utility>

namespace vd::sync {
namespace {

bool isLockedVault(const Error& error) {
  if (error.code == "LOCKED") return true;
  const auto it = error.extra.is_object() ? error.extra.find("locked") : error.extra.end();
  return it != error.extra.end() && *it == true;
}

bool isQuotaRefusal(const json& row) {
  const auto it = row.find("_rejected");
  return it != row.end() && (*it == "quota_db" || *it == "quota_media");
}

json optionalJson(const auto& value) { return value ? json(*value) : json(nullptr); }

}  // namespace

json SyncState::toJson() const {
  return {{"status", status},   {"lastSyncAt", optionalJson(lastSyncAt)}, {"lastError", optionalJson(lastError)},
          {"pending", pending}, {"online", online},                       {"quotaRejected", quotaRejected},
          {"conflictCopies", conflictCopies}};
}

struct SyncEngine::Run {
  RunCounters counters;
  std::set<std::string> changedTables;
  std::optional<json> quotaDetails;
  json cursor;
  std::size_t pages = 0;
  bool storingPage = false;
  std::optional<Result<json>> nextPage;  // answered while the page before it was being stored
  std::size_t rounds = 0;
  std::set<RowKey> skipped;
  std::vector<Done> waiters;
  std::shared_ptr<void> held;  // the run lock
};

SyncEngine::SyncEngine(SyncDeps deps, SyncCallbacks callbacks) : deps_(std::move(deps)), callbacks_(std::move(callbacks)) {}

SyncEngine::~SyncEngine() { stop(); }

RowContext SyncEngine::rowContext() {
  return RowContext{deps_.store, deps_.hlc, deps_.clock, deps_.newId, run_->counters, run_->changedTables};
}

bool SyncEngine::alive(const std::weak_ptr<Run>& run) const {
  const auto live = run.lock();
  return live && live == run_;
}

void SyncEngine::emitState() {
  if (callbacks_.onState) callbacks_.onState(state_);
}

void SyncEngine::refreshPending() {
  if (auto n = deps_.store.countDirty(); n.ok()) state_.pending = *n;
}

void SyncEngine::syncOnce(Done done) {
  if (run_) {
    if (done) run_->waiters.push_back(std::move(done));
    return;
  }
  run_ = std::make_shared<Run>();
  if (done) run_->waiters.push_back(std::move(done));
  beginRun();
}

void SyncEngine::beginRun() {
  state_.status = "syncing";
  emitState();
  std::weak_ptr<Run> weak = run_;
  // Another process may hold the lock; this run waits for it rather than running beside it.
  deps_.lock.acquire([this, weak](std::shared_ptr<void> held) {
    if (!alive(weak)) return;
    run_->held = std::move(held);
    auto cursor = deps_.store.getMeta("cursor");
    if (!cursor.ok()) return finish(cursor.takeError());
    run_->cursor = cursor->value_or(json(nullptr));
    requestPage(run_->cursor);
  });
}

void SyncEngine::requestPage(json cursor) {
  std::weak_ptr<Run> weak = run_;
  deps_.transport.pull(std::move(cursor), store::SYNC_LIMITS.pullPage, [this, weak](Result<json> answer) {
    if (!alive(weak)) return;
    // A transport that answers inside the call would hand over the next page while this one
    // is still being stored; it waits its turn.
    if (run_->storingPage) {
      run_->nextPage = std::move(answer);
      return;
    }
    applyPage(std::move(answer));
  });
}

void SyncEngine::applyPage(Result<json> answer) {
  if (!answer.ok()) return finish(answer.takeError());
  const json& page = *answer;
  if (!page.is_object() || !page.contains("rows") || !page["rows"].is_array()) {
    return finish(Error::make("bad_answer", "the backend's pull answer has no rows"));
  }
  const bool moved = page.contains("cursor") && !page["cursor"].is_null() && page["cursor"] != run_->cursor;
  const bool more = page.contains("has_more") && page["has_more"] == true && run_->pages + 1 < kMaxPullPages;
  run_->storingPage = true;
  // The next page travels while this one is stored. Its answer is only looked at once this
  // page and its cursor are safely stored, and dropped if storing fails.
  if (more) requestPage(moved ? page["cursor"] : run_->cursor);
  auto stored = storePage(page["rows"], moved ? page["cursor"] : json());
  run_->storingPage = false;
  if (!stored.ok()) return finish(stored.takeError());
  if (moved) run_->cursor = page["cursor"];
  ++run_->pages;
  if (!more) return pushRound();
  if (auto next = std::exchange(run_->nextPage, std::nullopt)) applyPage(std::move(*next));
}

Result<void> SyncEngine::storePage(const json& rows, const json& cursor) {
  // The page's rows and the cursor past them are one transaction: a crash or a failed row
  // leaves neither, so the page is pulled again, never skipped. Only when storing takes long
  // (many merges) is the page committed in parts, so other windows' writes never wait long
  // for the database; the cursor goes with the last part, and rows of an earlier part pulled
  // again are ignored or merged like any pulled row.
  RowContext ctx = rowContext();
  std::size_t next = 0;
  do {
    const std::int64_t started = deps_.clock.nowMs();
    const std::size_t first = next;
    const auto part = deps_.store.batch([&]() -> Result<void> {
      for (; next < rows.size(); ++next) {
        if (next > first && deps_.clock.nowMs() - started >= kMaxPageTransactionMs) return okResult();
        const json& entry = rows[next];
        if (entry.is_object()) VD_TRY_VOID(applyPulledRow(ctx, entry.value("table", json()), entry.value("row", json())));
      }
      return cursor.is_null() ? okResult() : deps_.store.setMeta("cursor", cursor);
    });
    if (!part.ok()) return part;
  } while (next < rows.size());
  return okResult();
}

Result<PushBatch> SyncEngine::nextBatch() {
  const auto& limits = store::SYNC_LIMITS;
  const auto build = [&](std::size_t limit) -> Result<std::pair<PushBatch, bool>> {
    const auto rows = VD_TRY(deps_.store.dirty(limit));
    return std::pair{buildPushBatch(rows, run_->skipped, limits.pushBatch, limits.pushBytes), rows.size() < limit};
  };
  // Reading (parsing) dirty rows is most of a round's own work, so the batch is first built
  // from as many rows as it can hold plus those skipped this run. Only when rows it may not
  // send left it short is the longer read made: twice the batch, past the skipped rows, so
  // they never starve the rest.
  auto [batch, readAll] = VD_TRY(build(limits.pushBatch + run_->skipped.size()));
  if (batch.full || readAll) return std::move(batch);
  return VD_TRY(build(2 * limits.pushBatch + run_->skipped.size())).first;
}

void SyncEngine::pushRound() {
  if (run_->rounds >= kMaxPushRounds) return finish(okResult());
  auto next = nextBatch();
  if (!next.ok()) return finish(next.takeError());
  auto batch = std::make_shared<PushBatch>(std::move(*next));
  if (batch->changes.empty()) return finish(okResult());
  std::weak_ptr<Run> weak = run_;
  deps_.transport.push(batch->changes, [this, weak, batch](Result<json> answer) {
    if (!alive(weak)) return;
    if (!answer.ok()) return finish(answer.takeError());
    const json results = answer->is_object() ? answer->value("results", json::array()) : json::array();
    bool matched = false;
    RowContext ctx = rowContext();
    // The answers of one batch are stored together: one commit instead of one per row. Each
    // is judged against the row as it is now, so an edit made while the batch was out still
    // shows in its clocks and keeps the row dirty.
    auto stored = deps_.store.batch([&]() -> Result<void> {
      for (const auto& result : results.is_array() ? results : json::array()) {
        if (!result.is_object() || !result.contains("id") || !result["id"].is_string()) continue;
        const std::string id = result["id"];
        const std::string table = result.value("table", json()).is_string() ? result["table"].get<std::string>() : "";
        const auto sent = batch->sent.find({table, id});
        if (sent == batch->sent.end()) continue;
        matched = true;
        const PushOutcome outcome = VD_TRY(applyPushResult(ctx, sent->second, id, result));
        if (outcome.skip) run_->skipped.insert(sent->first);
        if (outcome.quota) run_->quotaDetails = outcome.quota;
      }
      return okResult();
    });
    if (!stored.ok()) return finish(stored.takeError());
    // An answer that speaks of none of the rows sent would send the same batch forever.
    if (!matched) return finish(Error::make("bad_answer", "push returned no results"));
    ++run_->rounds;
    pushRound();
  });
}

void SyncEngine::finish(Result<void> outcome) {
  std::shared_ptr<Run> run = std::move(run_);
  run->held.reset();
  Result<RunCounters> result = run->counters;
  if (outcome.ok()) {
    failures_ = 0;
    if (run->counters.quota > 0 || state_.quotaRejected > 0) {
      if (auto n = countQuotaRejected(); n.ok()) state_.quotaRejected = *n;
    } else {
      state_.quotaRejected = 0;
    }
    state_.status = "idle";
    state_.lastSyncAt = deps_.clock.nowMs();
    state_.lastError.reset();
    state_.conflictCopies = run->counters.conflictCopies;
    refreshPending();
    emitState();
    if (run->counters.quota > 0 && callbacks_.onQuota) {
      callbacks_.onQuota(run->quotaDetails.value_or(json{{"kind", "note"}}), run->counters.quota);
    }
  } else if (isLockedVault(outcome.error())) {
    state_.status = "locked";
    state_.lastError.reset();
    refreshPending();
    emitState();
  } else {
    Error error = outcome.takeError();
    ++failures_;
    state_.status = state_.online ? "error" : "offline";
    state_.lastError = error.message.empty() ? error.code : error.message;
    refreshPending();
    if (started_) {
      const double r = deps_.random ? deps_.random() : 0.5;
      runTimer_ = deps_.timers.after(backoffDelay(failures_, r), [this] { syncOnce(); });
    }
    emitState();
    result = std::move(error);
  }
  if (!run->changedTables.empty() && callbacks_.onChange) {
    callbacks_.onChange(std::vector<std::string>(run->changedTables.begin(), run->changedTables.end()));
  }
  for (auto& waiter : run->waiters) waiter(result);
}

void SyncEngine::schedule(std::int64_t ms) {
  refreshPending();
  if (!started_) return;
  runTimer_ = deps_.timers.after(std::chrono::milliseconds(ms), [this] { syncOnce(); });
}

void SyncEngine::armInterval() {
  intervalTimer_ = deps_.timers.after(std::chrono::milliseconds(intervalMs_), [this] {
    if (visible_ && state_.online && !run_) syncOnce();
    armInterval();
  });
}

void SyncEngine::start(std::int64_t intervalMs) {
  started_ = true;
  intervalMs_ = intervalMs;
  armInterval();
  schedule(200);
}

void SyncEngine::stop() {
  started_ = false;
  runTimer_.reset();
  intervalTimer_.reset();
}

void SyncEngine::rescan(Done done) {
  if (auto cleared = deps_.store.setMeta("cursor", nullptr); !cleared.ok()) {
    if (done) done(cleared.takeError());
    return;
  }
  syncOnce(std::move(done));
}

Result<std::size_t> SyncEngine::forgetWorkspace(const std::string& workspaceId) {
  std::vector<std::string> touched;
  for (const auto table : store::TABLES) {
    bool any = false;
    for (const auto& row : VD_TRY(deps_.store.all(table))) {
      if (row.value("workspace_id", json()) != workspaceId) continue;
      VD_TRY_VOID(deps_.store.remove(table, row["id"].get<std::string>()));
      any = true;
    }
    if (any) touched.emplace_back(table);
  }
  if (!touched.empty() && callbacks_.onChange) callbacks_.onChange(touched);
  return touched.size();
}

Result<std::size_t> SyncEngine::countQuotaRejected() {
  std::size_t n = 0;
  for (const auto table : store::TABLES) {
    const auto rows = VD_TRY(deps_.store.all(table));
    n += static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), isQuotaRefusal));
  }
  return n;
}

Result<std::size_t> SyncEngine::retryQuota() {
  std::size_t n = 0;
  std::vector<std::string> touched;
  for (const auto table : store::TABLES) {
    std::vector<json> again;
    for (auto& row : VD_TRY(deps_.store.all(table))) {
      if (!isQuotaRefusal(row)) continue;
      for (const char* marker : {"_rejected", "_rejectedMsg", "_quota"}) row.erase(marker);
      row["_dirty"] = 1;
      again.push_back(std::move(row));
    }
    if (again.empty()) continue;
    VD_TRY_VOID(deps_.store.putMany(table, again));
    n += again.size();
    touched.emplace_back(table);
  }
  if (!touched.empty() && callbacks_.onChange) callbacks_.onChange(touched);
  state_.quotaRejected = 0;
  schedule(100);
  emitState();
  return n;
}

void SyncEngine::applyWorkspaceList(const std::vector<std::string>& workspaceIds, std::function<void(Result<void>)> done) {
  const auto finishWith = [&done](Result<void> r) {
    if (done) done(std::move(r));
  };
  auto stored = deps_.store.getMeta("known-ws");
  if (!stored.ok()) return finishWith(stored.takeError());
  const json old = stored->value_or(json(nullptr));
  std::set<std::string> known;
  if (old.is_array()) {
    for (const auto& id : old) {
      if (id.is_string()) known.insert(id.get<std::string>());
    }
  }
  const std::set<std::string> current(workspaceIds.begin(), workspaceIds.end());
  bool added = false;
  if (old.is_array()) {
    added = std::any_of(current.begin(), current.end(), [&](const std::string& id) { return !known.count(id); });
  }
  for (const auto& id : known) {
    if (!current.count(id)) (void)forgetWorkspace(id);  // a failed forget is retried at the next sign-in
  }
  if (auto saved = deps_.store.setMeta("known-ws", json(workspaceIds)); !saved.ok()) return finishWith(saved.takeError());
  if (!added) return finishWith(okResult());
  rescan([this, old, done = std::move(done)](Result<RunCounters> r) {
    if (r.ok()) {
      if (done) done(okResult());
      return;
    }
    // Try the full pull again next time by keeping the new workspaces "unknown".
    (void)deps_.store.setMeta("known-ws", old);
    if (done) done(r.takeError());
  });
}

void SyncEngine::setOnline(bool online) {
  state_.online = online;
  if (online) {
    failures_ = 0;
    schedule(300);
  } else {
    state_.status = "offline";
    refreshPending();
  }
  emitState();
}

void SyncEngine::setVisible(bool visible) {
  visible_ = visible;
  if (visible) schedule(500);
}

}  // namespace vd::sync
