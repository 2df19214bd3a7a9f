#pragma once
// What the name of an archive member may mean, for the two kinds of readers: the bundle
// installer (which writes members to disk) and the importers (which only ever look members up
// by name and write nothing by it).
#include <filesystem>
#include <string>
#include <string_view>

namespace vd::zip {

// The entry name cleaned as a Windows path (either slash separates; "." parts go; ".." cancels
// the part before it; separators collapse; no trailing separator), then one leading backslash
// removed. Names that escape upwards keep their leading "..".
std::string cleanEntryName(std::string_view name);

// Whether path lies in folder (the folder itself counts), judged lexically on absolute forms.
bool inDir(const std::filesystem::path& folder, const std::filesystem::path& path);

// The member's place inside the archive as a "/"-separated path that can never leave it: either
// slash separates, empty and "." parts go, ".." drops the part before it and is dropped at the
// top, a drive ("C:") in front is dropped, control characters are removed. "" when nothing is
// left. Used as a key, never as a file-system path.
std::string archivePath(std::string_view name);

}  // namespace vd::zip
