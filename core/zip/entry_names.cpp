/*
 * Normalises archive member names in two ways. cleanEntryName gives a backslash-joined form that
 * may still climb upwards, for checking a destination against a folder with inDir. archivePath
 * gives a slash-joined key with every upward step and drive prefix removed.
 */
#include "core/zip/entry_names.h"

#include <vector>

namespace vd::zip {
namespace fs = std::filesystem;

std::string cleanEntryName(std::string_view name) {
  const bool rooted = !name.empty() && (name.front() == '/' || name.front() == '\\');
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Runs while start <= size so a trailing empty part is also visited; empty parts are skipped,
  // which collapses repeated separators.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    // ".." cancels the last real part; at the top of a relative name it is kept, so "../x" stays
    // "..\x", while a rooted name drops it, so "/../x" becomes "x".
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string cleaned;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) cleaned.push_back('\\');
    cleaned.append(parts[i]);
  }
  // A rooted name would start with one backslash, which is removed anyway.
  if (cleaned.empty() && !rooted) return ".";
  return cleaned;
}

bool inDir(const fs::path& folder, const fs::path& path) {
  std::error_code ec;
  const fs::path base = fs::absolute(folder, ec).lexically_normal();
  if (ec) return false;
  const fs::path target = fs::absolute(path, ec).lexically_normal();
  if (ec) return false;
  const fs::path rel = target.lexically_relative(base);
  // Empty when the two paths share no common root, such as different drives; the folder itself
  // gives ".", which counts as inside.
  if (rel.empty()) return false;
  const auto first = *rel.begin();
  return first != "..";
}

std::string archivePath(std::string_view name) {
  std::string plain;
  plain.reserve(name.size());
  for (char c : name) {
    // Bytes below 0x20 and 0x7f are removed before splitting; bytes above 0x7f, including UTF-8
    // sequences, stay.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) plain.push_back(c);
  }
  std::vector<std::string_view> parts;
  std::string_view rest = plain;
  bool first = true;
  while (true) {
    const std::size_t end = rest.find_first_of("/\\");
    std::string_view part = rest.substr(0, end);
    // "C:" in front names a drive; inside the archive it names nothing.
    const bool drive = first && part.size() == 2 && part[1] == ':' &&
                       ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
    first = false;
    // Here ".." at the top is dropped rather than kept: "C:/a/../../b\c" gives "b/c".
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != "." && !drive) {
      parts.push_back(part);
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  std::string path;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) path.push_back('/');
    path.append(parts[i]);
  }
  return path;
}

}  // namespace vd::zip
