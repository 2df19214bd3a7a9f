#pragma once
// Unpacking a bundle archive without ever writing outside the destination folder.
#include "core/util/result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vd::ota {

// Largest single file a bundle may hold once unpacked (30 MiB).
inline constexpr std::uint64_t kMaxUnpackedFile = 30ull * 1024 * 1024;

// The entry name cleaned as a Windows path (either slash separates; "." parts go; ".." cancels
// the part before it; separators collapse; no trailing separator), then one leading backslash
// removed. Names that escape upwards keep their leading "..".
std::string cleanEntryName(std::string_view name);

// Whether path lies in folder (the folder itself counts), judged lexically on absolute forms.
bool inDir(const std::filesystem::path& folder, const std::filesystem::path& path);

// Unpacks every entry of archive into destination, in stored order. Entries may sit at the top
// or under one "dist" folder. Any unsafe name, oversized file or reader error fails the whole
// unpacking; the caller removes what was written.
Result<void> unzipSafe(const std::filesystem::path& archive, const std::filesystem::path& destination);

}  // namespace vd::ota
