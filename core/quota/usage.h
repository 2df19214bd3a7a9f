#pragma once
// What the account may still store: the usage the backend reports, normalised; the levels the
// screens show; and the storage-full error every write and upload may end with.
#include "core/util/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vd::quota {

inline constexpr double kWarnShare = 0.8;
// Note rows grow without being measured while more than this much note storage is left.
inline constexpr std::int64_t kFreeGrowthBytes = 2 * 1'048'576;
inline constexpr std::int64_t kRefreshGapMs = 15'000;

struct Slot {
  std::int64_t used = 0;
  std::int64_t limit = 0;
  std::int64_t left = 0;
  double pct = 1;
  json toJson() const { return {{"used", used}, {"limit", limit}, {"left", left}, {"pct", pct}}; }
};

struct Usage {
  std::string plan = "free";
  std::string label = "Free";
  Slot note;
  Slot media;
  const Slot& slot(std::string_view kind) const { return kind == "media" ? media : note; }
  json toJson() const { return {{"plan", plan}, {"label", label}, {"note", note.toJson()}, {"media", media.toJson()}}; }
};

// Numbers that are not finite or are negative count as 0; missing texts take the defaults.
Usage normalizeUsage(const json& answer);
Slot makeSlot(std::int64_t used, std::int64_t limit);

// "ok" when the limit is not above 0; "full" at 100 % or more, "warn" from 80 %, else "ok".
std::string usageLevel(std::int64_t used, std::int64_t limit);

// The storage-full error: code "quota_db" (kind "note") or "quota_media" (kind "media"), message
// "Note storage is full" or "Media storage is full", extra {name: "QuotaError", kind, quota}.
Error quotaError(std::string_view kind, const json& details = nullptr);
// Whether an error is a storage-full one (by name or code), and its kind.
bool isQuotaError(const Error& error);
std::string quotaKind(const Error& error);

}  // namespace vd::quota
