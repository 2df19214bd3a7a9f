#pragma once
// What the exchange tests share: fixture files, and import results as JSON with each image's
// bytes replaced by their MD5.
#include "core/exchange/import/import_files.h"
#include "core/exchange/import/note_parsers.h"
#include "core/exchange/md5.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vd::exchange::test {

inline std::filesystem::path dataDir() {
  return std::filesystem::path(VERDALIS_SOURCE_DIR) / "tests" / "core" / "exchange" / "data";
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A fixture chosen as a single file (path = its name).
inline InputFile chosenFile(const std::string& relative) {
  const std::filesystem::path p = dataDir() / relative;
  return {p.filename().string(), p.filename().string(), readFile(p)};
}

// Every file of a fixture folder, as a picked folder gives them: paths start with the folder's
// own name. Sorted, so the order is the same on every machine.
inline std::vector<InputFile> chosenFolder(const std::string& relative) {
  const std::filesystem::path root = dataDir() / relative;
  std::vector<std::filesystem::path> paths;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) paths.push_back(e.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<InputFile> files;
  for (const auto& p : paths) {
    const std::string path = (root.filename() / std::filesystem::relative(p, root)).generic_string();
    files.push_back({p.filename().string(), path, readFile(p)});
  }
  return files;
}

// Options for reading one note file with that name and nothing else.
inline NoteFileOptions named(std::string name, std::string source = "markdown") {
  NoteFileOptions o;
  o.name = std::move(name);
  o.source = std::move(source);
  return o;
}

inline json itemJson(const ImportItem& item) {
  json j = item.toJson();
  for (const auto& [key, image] : item.images) {
    j["images"][key] = {{"mime", image.mime}, {"name", image.name}, {"md5", md5Hex(image.bytes)}};
  }
  return j;
}

inline json resultJson(const ImportResult& result) {
  json items = json::array();
  for (const auto& item : result.items) items.push_back(itemJson(item));
  return {{"items", items}, {"skipped", result.skipped}, {"kind", result.kind}, {"capped", result.capped}};
}

}  // namespace vd::exchange::test
