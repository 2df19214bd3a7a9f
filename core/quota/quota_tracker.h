#pragma once
// The device's picture of the account's storage: the usage last fetched (and saved in meta
// "quota:usage" for the next start), bytes reserved by writes and uploads since, the last
// refusal and the rows waiting on this device for space. Writes that would not fit fail here,
// before anything is stored; the banner the screens show is decided here too.
// Lives on the engine thread, like the store it saves to.
#include "core/notes/repo.h"
#include "core/quota/usage.h"
#include "core/store/store.h"
#include "core/util/time.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vd::quota {

struct Blocked {
  std::string kind;  // "note" or "media"
  std::int64_t at = 0;
  std::int64_t bytes = 0;
};

// The storage banner above the note list: shown or not, "full" or "warn", about which slot.
struct Banner {
  std::string level;  // "", "warn" or "full"
  std::string kind;   // "note" or "media"
  int pct = 0;        // of the fetched slot of that kind
  std::size_t waiting = 0;
  json toJson() const;
};

struct QuotaDeps {
  store::Store* store = nullptr;
  const Clock* clock = nullptr;
  // Fetches "my_usage"; calls back once, on the engine thread. Empty when signed out.
  std::function<void(std::function<void(Result<json>)>)> getUsage;
};

class QuotaTracker final : public notes::StorageQuota {
 public:
  using UsageDone = std::function<void(const std::optional<Usage>&)>;
  explicit QuotaTracker(QuotaDeps deps);
  ~QuotaTracker() override;

  const std::optional<Usage>& usage() const { return usage_; }
  const std::optional<Blocked>& blocked() const { return blocked_; }
  std::size_t pendingRejected() const { return pendingRejected_; }
  bool available() const { return static_cast<bool>(deps_.getUsage); }
  // Runs after every change; the returned function unsubscribes.
  std::function<void()> subscribe(std::function<void()> listener);

  // Takes the saved usage when none is known yet.
  void restore();
  // One fetch at a time; unless forced, a usage fetched in the last 15 s is answered as is.
  void refresh(bool force, UsageDone done = {});

  // Unlimited (INT64_MAX) while usage is unknown.
  std::int64_t left(std::string_view kind) const;
  std::string level(std::string_view kind) const;
  bool wouldExceed(std::string_view kind, std::int64_t bytes) const;
  Result<void> reserve(std::string_view kind, std::int64_t bytes) override;
  void release(std::string_view kind, std::int64_t bytes) override;
  bool measureRows() const override;
  // Records a refusal and answers the error that reports it.
  Error fail(std::string_view kind, std::int64_t bytes, const json& details = nullptr);
  void clearBlocked();
  void setPendingRejected(std::size_t count);
  // The fetched slot with this device's reservations added.
  Slot slot(std::string_view kind) const;

  Banner banner() const;
  // {usage (with reservations), fetched, blocked, waiting, available, banner}: what the screens read.
  json state() const;

 private:
  std::int64_t& reserved(std::string_view kind) { return kind == "media" ? reservedMedia_ : reservedNote_; }
  std::int64_t reservedOf(std::string_view kind) const { return kind == "media" ? reservedMedia_ : reservedNote_; }
  void notify();
  void finishFetch(Result<json> answer);

  QuotaDeps deps_;
  std::optional<Usage> usage_;
  std::optional<Blocked> blocked_;
  std::size_t pendingRejected_ = 0;
  std::int64_t reservedNote_ = 0;
  std::int64_t reservedMedia_ = 0;
  std::optional<std::int64_t> fetchedAt_;
  bool fetching_ = false;
  std::vector<UsageDone> waiters_;
  std::map<int, std::function<void()>> listeners_;
  int nextListener_ = 1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vd::quota
