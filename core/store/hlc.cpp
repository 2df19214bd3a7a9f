/*
 * Formats and parses fixed-width clock strings, and advances one node's clock through the shared
 * lastMs_ and counter_ state. tick() stamps local events, taking the wall clock when it has moved
 * ahead and otherwise bumping the counter. receive() folds a parsed remote stamp into the same
 * state. Both send the counter through carryCounter, so the formatted counter field stays four hex
 * digits.
 */
#include "core/store/hlc.h"

#include <algorithm>
#include <cstdio>

namespace vd::store {
namespace {

constexpr std::uint32_t kMaxCounter = 0xffff;
constexpr std::size_t kTimeDigits = 13;
constexpr std::size_t kCounterDigits = 4;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::optional<HlcValue> parseHlc(std::string_view text) {
  constexpr std::size_t nodeAt = kTimeDigits + 1 + kCounterDigits + 1;
  // nodeAt is 13 + 1 + 4 + 1 = 19, so the node starts at index 19; a 19-character text with both
  // dashes but no node is refused by the size test.
  if (text.size() <= nodeAt || text[kTimeDigits] != '-' || text[nodeAt - 1] != '-') return std::nullopt;
  HlcValue v;
  for (std::size_t i = 0; i < kTimeDigits; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    // Thirteen decimal digits are at most 9999999999999, which fits in int64 without overflow.
    v.ms = v.ms * 10 + (text[i] - '0');
  }
  for (std::size_t i = kTimeDigits + 1; i < nodeAt - 1; ++i) {
    const int digit = hexValue(text[i]);
    if (digit < 0) return std::nullopt;
    v.counter = v.counter * 16 + static_cast<std::uint32_t>(digit);
  }
  v.node = std::string(text.substr(nodeAt));
  return v;
}

std::string formatHlc(std::int64_t ms, std::uint32_t counter, std::string_view node) {
  char head[32];
  // After carryCounter the counter is at most 0xffff, so %04x always writes exactly four digits.
  std::snprintf(head, sizeof head, "%013lld-%04x-", static_cast<long long>(ms), counter);
  return std::string(head) + std::string(node);
}

Hlc::Hlc(std::string nodeId, const Clock& clock) : nodeId_(std::move(nodeId)), clock_(clock) {}

namespace {

// The counter has four hex digits; a fifth would break string ordering ("10000" sorts before
// "ffff"). Rather than wrap, borrow the next millisecond, which keeps every value increasing.
void carryCounter(std::int64_t& ms, std::uint32_t& counter) {
  if (counter > kMaxCounter) {
    ms += 1;
    counter = 0;
  }
}

}  // namespace

std::string Hlc::tick() {
  // A negative wall-clock reading counts as zero.
  const std::int64_t now = std::max<std::int64_t>(clock_.nowMs(), 0);
  if (now > lastMs_) {
    lastMs_ = now;
    counter_ = 0;
  } else {
    counter_ += 1;
    carryCounter(lastMs_, counter_);
  }
  return formatHlc(lastMs_, counter_, nodeId_);
}

std::string Hlc::receive(const std::string& remote) {
  if (const auto parsed = parseHlc(remote)) {
    const std::int64_t now = std::max<std::int64_t>(clock_.nowMs(), 0);
    // Remote ahead of both this clock and the wall clock: its time is adopted, one counter past
    // it. For example, remote 500/3, lastMs_ 400 and now 450 give 500/4.
    if (parsed->ms > lastMs_ && parsed->ms > now) {
      lastMs_ = parsed->ms;
      counter_ = parsed->counter + 1;
    } else if (parsed->ms == lastMs_) {
      counter_ = std::max(counter_, parsed->counter) + 1;
    } else if (now > lastMs_) {
      lastMs_ = now;
      counter_ = 0;
    }
    // Adding one to a counter of 0xffff here carries into the next millisecond.
    carryCounter(lastMs_, counter_);
  }
  // A remote value that does not parse leaves the state as it was and returns the current mark.
  return formatHlc(lastMs_, counter_, nodeId_);
}

}  // namespace vd::store
