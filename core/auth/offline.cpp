/*
 * Classifies a failed sign-in error as a connectivity failure by searching its lower-cased code,
 * message and status for fixed words and status numbers.
 */
#include "core/auth/offline.h"

#include <algorithm>
#include <cctype>

namespace vd::auth {
namespace {

// "rate" and "limit" joined directly or by any one character.
bool mentionsRateLimit(std::string_view text) {
  // Each search restarts one past the last hit, so "rate rate-limit" still finds the second;
  // "ratelimit", "rate limit" and "rate_limit" all match.
  for (auto at = text.find("rate"); at != std::string_view::npos; at = text.find("rate", at + 1)) {
    const std::string_view rest = text.substr(at + 4);
    if (rest.starts_with("limit") || (rest.size() > 1 && rest.substr(1).starts_with("limit"))) return true;
  }
  return false;
}

}  // namespace

bool looksLikeNetworkFailure(const Error& error) {
  std::string text = error.code + " " + error.message;
  // The status is dumped as JSON, so 503 and "503" both leave the digits 503 in the text.
  if (error.extra.is_object() && error.extra.contains("status")) text += " " + error.extra["status"].dump();
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  // These are plain substring matches with no word boundaries.
  for (const std::string_view word : {"fetch", "network", "retryable", "timeout", "429", "502", "503", "504"}) {
    if (text.find(word) != std::string::npos) return true;
  }
  return mentionsRateLimit(text);
}

}  // namespace vd::auth
