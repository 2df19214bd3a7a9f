#pragma once
// Hybrid logical clock: "<13-digit ms>-<4 hex counter>-<node id>" values that order as plain
// strings by time, then counter, then node id, and never run backwards on this node even
// after seeing a clock from a node whose wall clock is ahead.
#include "core/util/time.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vd::store {

struct HlcValue {
  std::int64_t ms = 0;
  std::uint32_t counter = 0;
  std::string node;
};
// Nothing unless the text is 13 digits, "-", 4 lower-case hex digits, "-", a non-empty node.
std::optional<HlcValue> parseHlc(std::string_view text);
std::string formatHlc(std::int64_t ms, std::uint32_t counter, std::string_view node);

class Hlc {
 public:
  Hlc(std::string nodeId, const Clock& clock);

  // A value later than every value this clock has produced or received.
  std::string tick();
  // Moves the clock past a value seen from elsewhere; malformed or empty values are ignored.
  // Returns the clock's high-water mark afterwards. That is not a fresh stamp (tick() is):
  // the next tick() is always greater than it.
  std::string receive(const std::string& remote);

  const std::string& nodeId() const { return nodeId_; }

 private:
  std::string nodeId_;
  const Clock& clock_;
  std::int64_t lastMs_ = 0;
  std::uint32_t counter_ = 0;
};

}  // namespace vd::store
