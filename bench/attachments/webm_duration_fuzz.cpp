// libFuzzer target for writing a recording's Duration: any bytes and any length must come back
// either unchanged or with only the Duration (and the sizes and positions that move with it)
// changed, never a crash, a hang or an out-of-bounds read. Seed it with the recorded fixtures:
//   attachments_webm_duration_fuzz -max_len=20000 ../tests/core/notes/data/
#include "core/notes/webm_duration.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::uint32_t ms = 0;
  std::memcpy(&ms, data, sizeof ms);
  const std::vector<std::uint8_t> file(data + 4, data + size);
  const auto once = vd::notes::repairWebmDuration(file, ms);
  // Repairing a repaired file with the same length changes nothing.
  if (once != file && vd::notes::repairWebmDuration(once, ms) != once) std::abort();
  return 0;
}
