// libFuzzer target for picture preparation: any bytes, with each of the types a page may send,
// must end in a prepared file or an error, never a crash, a hang or an out-of-bounds read.
// Built when the compiler is clang (see CMakeLists.txt); seed it with real pictures:
//   attachments_prepare_fuzz -max_len=200000 corpus/
#include "core/attachments/prepare.h"

#include <array>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<const char*, 5> kTypes = {"image/png", "image/jpeg", "image/webp", "image/gif", "image/svg+xml"};
  if (size == 0) return 0;
  const char* type = kTypes[data[0] % kTypes.size()];
  (void)vd::attachments::prepareImage(type, std::vector<std::uint8_t>(data + 1, data + size));
  return 0;
}
