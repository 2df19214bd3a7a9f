#pragma once
// Unpacking a bundle archive without ever writing outside the destination folder.
#include "core/util/result.h"
#include "core/zip/entry_names.h"

#include <cstdint>
#include <filesystem>

namespace vd::ota {

// Largest single file a bundle may hold once unpacked (30 MiB).
inline constexpr std::uint64_t kMaxUnpackedFile = 30ull * 1024 * 1024;

using zip::cleanEntryName;
using zip::inDir;

// Unpacks every entry of archive into destination, in stored order. Entries may sit at the top
// or under one "dist" folder. Any unsafe name, oversized file or reader error fails the whole
// unpacking; the caller removes what was written.
Result<void> unzipSafe(const std::filesystem::path& archive, const std::filesystem::path& destination);

}  // namespace vd::ota
