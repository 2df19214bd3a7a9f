#pragma once
// Writing the length into a recorded WebM file. Recorders stream WebM and never go back to fill
// in the Duration, so players show no length and cannot seek. Knowing how long the recording
// ran, we rewrite the Segment's Info element with a Duration and leave every other byte of the
// file as it was.
#include <cstdint>
#include <vector>

namespace vd::notes {

// Only the first 64 KiB are walked: recorders write Info near the start.
inline constexpr std::size_t kWebmRepairWindow = 64 * 1024;

// The file with a Duration of `recordedMs` milliseconds in its Info element (an existing Duration
// is replaced); the file unchanged when it is not WebM, the EBML header and the Segment's Info do
// not come first within the window (an element of unknown size, or a Cluster, before Info),
// anything is malformed, a SeekHead lists Cues, or recordedMs is not a positive finite number.
// The Segment's size, when known, and the positions its SeekHeads before Info give of elements
// after it move with Info's change of length, each kept in its field's length (or the file stays
// unchanged).
std::vector<std::uint8_t> repairWebmDuration(std::vector<std::uint8_t> file, double recordedMs);

}  // namespace vd::notes
