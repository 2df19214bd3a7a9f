/*
 * Turns the backend's usage answer into a Usage with whole, non-negative byte counts and derives
 * each slot's space left and share. It also grades a used/limit pair into a level, and builds and
 * recognises the storage-full error. normalizeUsage reads only through field and count, so missing
 * keys, non-objects and non-numbers become defaults or 0.
 */
#include "core/quota/usage.h"

#include <algorithm>
#include <cmath>

namespace vd::quota {
namespace {

std::int64_t count(const json& value) {
  if (!value.is_number()) return 0;
  const double n = value.get<double>();
  // NaN, infinities and negatives become 0; fractions are cut toward zero by the cast.
  if (!std::isfinite(n) || n < 0) return 0;
  // Far beyond any real storage; keeps the arithmetic below exact.
  return static_cast<std::int64_t>(std::min(n, 9.0e15));
}

const json& field(const json& object, const char* key) {
  // Missing fields resolve to this null value, which is static so the returned reference stays
  // valid.
  static const json none;
  return object.is_object() && object.contains(key) ? object[key] : none;
}

}  // namespace

Slot makeSlot(std::int64_t used, std::int64_t limit) {
  Slot slot;
  slot.used = std::max<std::int64_t>(0, used);
  slot.limit = std::max<std::int64_t>(0, limit);
  // Example: 1200 used of a 1000 limit gives 0 left, not -200.
  slot.left = std::max<std::int64_t>(0, slot.limit - slot.used);
  // No limit counts as fully used (pct 1); otherwise the share is capped at 1, so 500 of 2000
  // gives 0.25.
  slot.pct = slot.limit > 0 ? std::min(1.0, double(slot.used) / double(slot.limit)) : 1.0;
  return slot;
}

Usage normalizeUsage(const json& answer) {
  Usage usage;
  if (const json& plan = field(answer, "plan"); plan.is_string()) usage.plan = plan;
  if (const json& label = field(answer, "label"); label.is_string()) usage.label = label;
  // A missing or non-object slot gives 0 used of a 0 limit.
  for (const char* kind : {"note", "media"}) {
    const json& slot = field(answer, kind);
    (std::string_view(kind) == "note" ? usage.note : usage.media) =
        makeSlot(count(field(slot, "used")), count(field(slot, "limit")));
  }
  return usage;
}

std::string usageLevel(std::int64_t used, std::int64_t limit) {
  // Example: 850 of 1000 is 0.85, so "warn"; 1000 of 1000 is "full".
  if (limit <= 0) return "ok";
  const double share = double(used) / double(limit);
  if (share >= 1) return "full";
  if (share >= kWarnShare) return "warn";
  return "ok";
}

Error quotaError(std::string_view kind, const json& details) {
  const bool media = kind == "media";
  json extra = {{"name", "QuotaError"}, {"kind", media ? "media" : "note"}};
  if (!details.is_null()) extra["quota"] = details;
  return Error::make(media ? "quota_media" : "quota_db", media ? "Media storage is full" : "Note storage is full",
                     std::move(extra));
}

bool isQuotaError(const Error& error) {
  // Matching by name also catches storage-full errors that carry another code.
  return error.code == "quota_db" || error.code == "quota_media" ||
         (error.extra.is_object() && error.extra.value("name", "") == "QuotaError");
}

std::string quotaKind(const Error& error) {
  // A string kind in extra wins; otherwise the code decides, and anything but quota_media counts
  // as note.
  if (error.extra.is_object() && error.extra.contains("kind") && error.extra["kind"].is_string()) {
    return error.extra["kind"].get<std::string>();
  }
  if (error.code == "quota_media") return "media";
  return "note";
}

}  // namespace vd::quota
