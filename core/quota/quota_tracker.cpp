/*
 * Keeps the device's view of account storage between usage fetches. refresh runs at most one fetch
 * at a time through deps_.getUsage. finishFetch stores the normalised answer, drops the
 * reservations, lifts the refusal if it would now fit, saves the answer to meta and answers every
 * queued waiter. Between fetches, reserve and release move per-kind counters, and left, level,
 * slot and banner add those counters to the fetched numbers. Each change runs the subscribed
 * listeners through notify. Callbacks that outlive the tracker hold a weak_ptr to alive_, which
 * expires with the tracker, so they do nothing.
 */
#include "core/quota/quota_tracker.h"

#include <cmath>
#include <limits>

namespace vd::quota {

json Banner::toJson() const {
  // An empty level means no banner, which is answered as JSON null.
  if (level.empty()) return nullptr;
  return {{"level", level}, {"kind", kind}, {"pct", pct}, {"waiting", waiting}};
}

QuotaTracker::QuotaTracker(QuotaDeps deps) : deps_(std::move(deps)) {}

QuotaTracker::~QuotaTracker() { *alive_ = false; }

std::function<void()> QuotaTracker::subscribe(std::function<void()> listener) {
  const int id = nextListener_++;
  listeners_[id] = std::move(listener);
  // Calling this after the tracker is gone touches nothing, and calling it twice does nothing
  // more, since erasing an absent id is a no-op.
  return [this, id, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.lock()) listeners_.erase(id);
  };
}

void QuotaTracker::notify() {
  const auto listeners = listeners_;  // a listener may unsubscribe
  for (const auto& [_, listener] : listeners) listener();
}

void QuotaTracker::restore() {
  // Only fills an empty picture: a usage already known is never replaced by the saved one, and
  // without a store there is nothing to read.
  if (usage_ || !deps_.store) return;
  auto saved = deps_.store->getMeta("quota:usage");
  // A failed read, no saved entry, or one that is not an object holding "usage" leaves the usage
  // unknown.
  if (!saved.ok() || !*saved || !(*saved)->is_object() || !(*saved)->contains("usage")) return;
  // fetchedAt_ stays unset, so the next refresh fetches even without force.
  usage_ = normalizeUsage((**saved)["usage"]);
  notify();
}

void QuotaTracker::refresh(bool force, UsageDone done) {
  // Signed out: nothing is fetched, and the waiter is answered at once with whatever is known.
  if (!deps_.getUsage) {
    if (done) done(usage_);
    return;
  }
  // Queued before the fetching_ check, so a caller arriving mid-fetch is answered by that fetch's
  // finishFetch.
  if (done) waiters_.push_back(std::move(done));
  if (fetching_) return;
  // Example: fetched at 100000 ms and now 110000 ms gives 10000 < 15000, so the queue is answered
  // with the held usage and no fetch starts.
  if (!force && usage_ && fetchedAt_ && deps_.clock->nowMs() - *fetchedAt_ < kRefreshGapMs) {
    // Moved out before calling, so a waiter that calls refresh again queues on a fresh list, not
    // the one being walked.
    auto waiters = std::move(waiters_);
    waiters_.clear();
    for (auto& waiter : waiters) waiter(usage_);
    return;
  }
  fetching_ = true;
  deps_.getUsage([this, alive = std::weak_ptr<bool>(alive_)](Result<json> answer) {
    if (alive.lock()) finishFetch(std::move(answer));
  });
}

void QuotaTracker::finishFetch(Result<json> answer) {
  // Cleared first so waiters and listeners may start a new fetch.
  fetching_ = false;
  if (answer.ok()) {
    usage_ = normalizeUsage(*answer);
    fetchedAt_ = deps_.clock->nowMs();
    // From here on, only what is reserved after this answer is added to it.
    reservedNote_ = 0;
    reservedMedia_ = 0;
    // A refusal stands until what was refused would fit: a slot short of full can still be too
    // full for the file that waits.
    if (blocked_ && level(blocked_->kind) != "full" && left(blocked_->kind) >= blocked_->bytes) blocked_.reset();
    if (deps_.store) {
      // Only a hint for the next start: a failure to save it costs nothing now.
      (void)deps_.store->setMeta("quota:usage", json{{"usage", *answer}, {"at", *fetchedAt_}});
    }
    notify();
  } else if (answer.error().extra.value("missing", false)) {
    // A backend without usage: nothing is refused locally and no banner shows.
    usage_.reset();
    notify();
  }
  // Any other failure keeps the old usage and fetchedAt_; the queued waiters are answered in every
  // case.
  auto waiters = std::move(waiters_);
  waiters_.clear();
  for (auto& waiter : waiters) waiter(usage_);
}

std::int64_t QuotaTracker::left(std::string_view kind) const {
  if (!usage_) return std::numeric_limits<std::int64_t>::max();
  // Reservations count against the fetched space left, floored at 0: with 1000 left and 1500
  // reserved, this gives 0.
  return std::max<std::int64_t>(0, usage_->slot(kind).left - reservedOf(kind));
}

std::string QuotaTracker::level(std::string_view kind) const {
  if (!usage_) return "ok";
  const Slot& fetched = usage_->slot(kind);
  // Example: 700 used, 100 reserved and a limit of 1000 gives 0.8, so "warn".
  return usageLevel(fetched.used + reservedOf(kind), fetched.limit);
}

bool QuotaTracker::wouldExceed(std::string_view kind, std::int64_t bytes) const {
  // Unknown usage refuses nothing.
  return usage_.has_value() && bytes > left(kind);
}

Result<void> QuotaTracker::reserve(std::string_view kind, std::int64_t bytes) {
  // Zero or negative sizes reserve nothing, never fail and notify no one.
  if (bytes <= 0) return okResult();
  // A refusal records blocked_ through fail and reserves nothing.
  if (wouldExceed(kind, bytes)) return fail(kind, bytes);
  reserved(kind) += bytes;
  notify();
  return okResult();
}

void QuotaTracker::release(std::string_view kind, std::int64_t bytes) {
  // Negative sizes count as 0; the counter itself has no floor.
  reserved(kind) -= std::max<std::int64_t>(0, bytes);
  notify();
}

// True once 2 MiB or less of note storage is left, after reservations; unknown usage measures
// nothing.
bool QuotaTracker::measureRows() const { return usage_.has_value() && left("note") <= kFreeGrowthBytes; }

Error QuotaTracker::fail(std::string_view kind, std::int64_t bytes, const json& details) {
  // Any kind other than "media" is recorded as "note", as in reserved() and quotaError.
  blocked_ = Blocked{std::string(kind == "media" ? "media" : "note"), deps_.clock->nowMs(), bytes};
  json quota = details;
  // Without caller details, the error carries the fetched used and limit (without reservations)
  // and the refused size.
  if (quota.is_null() && usage_) {
    const Slot& fetched = usage_->slot(kind);
    quota = {{"used", fetched.used}, {"limit", fetched.limit}, {"add", bytes}};
  }
  notify();
  return quotaError(kind, quota);
}

void QuotaTracker::clearBlocked() {
  if (!blocked_) return;
  blocked_.reset();
  notify();
}

void QuotaTracker::setPendingRejected(std::size_t count) {
  // The same count again changes nothing and notifies no one.
  if (count == pendingRejected_) return;
  pendingRejected_ = count;
  notify();
}

Slot QuotaTracker::slot(std::string_view kind) const {
  // Unknown usage gives an empty slot: 0 of 0, with pct 1.
  if (!usage_) return makeSlot(0, 0);
  const Slot& fetched = usage_->slot(kind);
  return makeSlot(std::max<std::int64_t>(0, fetched.used + reservedOf(kind)), fetched.limit);
}

Banner QuotaTracker::banner() const {
  Banner banner;
  const bool waiting = pendingRejected_ > 0;
  // Nothing known, nothing refused and nothing waiting means no banner.
  if (!usage_ && !blocked_ && !waiting) return banner;
  const std::string note = level("note");
  const std::string media = level("media");
  // A refusal or waiting rows make the banner "full" even when both levels are lower.
  const bool full = note == "full" || media == "full" || blocked_ || waiting;
  if (!full && note != "warn" && media != "warn") return banner;
  banner.level = full ? "full" : "warn";
  // Note comes first: a full note slot, a note refusal, or waiting rows while note is at least
  // "warn"; then a full or refused media slot; else whichever slot warns, note first.
  if (note == "full" || (blocked_ && blocked_->kind == "note") || (waiting && note != "ok")) {
    banner.kind = "note";
  } else if (media == "full" || (blocked_ && blocked_->kind == "media")) {
    banner.kind = "media";
  } else {
    banner.kind = note == "warn" ? "note" : "media";
  }
  // pct uses the fetched used without reservations, capped at 100: 950 of 1000 gives 95, and no
  // limit gives 0.
  if (usage_) {
    const Slot& fetched = usage_->slot(banner.kind);
    banner.pct = fetched.limit > 0
                     ? static_cast<int>(std::lround(100.0 * std::min(1.0, double(fetched.used) / double(fetched.limit))))
                     : 0;
  }
  banner.waiting = pendingRejected_;
  return banner;
}

json QuotaTracker::state() const {
  json blocked = nullptr;
  if (blocked_) blocked = {{"kind", blocked_->kind}, {"at", blocked_->at}, {"bytes", blocked_->bytes}};
  json usage = nullptr;
  if (usage_) {
    // usage carries the slots with reservations and their levels, while fetched repeats the slots
    // as the backend reported them.
    usage = usage_->toJson();
    usage["note"] = slot("note").toJson();
    usage["media"] = slot("media").toJson();
    usage["levels"] = {{"note", level("note")}, {"media", level("media")}};
  }
  return {{"available", available()}, {"usage", usage}, {"fetched", usage_ ? usage_->toJson() : json()},
          {"blocked", blocked}, {"waiting", pendingRejected_}, {"banner", banner().toJson()}};
}

}  // namespace vd::quota
