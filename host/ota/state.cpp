/*
 * Reads and writes state.json under the update root. readState accepts only an object whose known
 * fields have the right types. loadState falls back to the empty state. saveState leaves empty
 * optional fields out and hands the text to writeOwnerOnlyFile, which writes a per-process
 * temporary file, syncs it and renames it into place.
 */
#include "host/ota/state.h"

#include "host/ota/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vd::ota {
namespace fs = std::filesystem;
namespace {

constexpr const char* kStateFile = "state.json";

bool readStringField(const json& doc, const char* key, std::string& out) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

Error ioError(const std::string& what, const fs::path& path) {
  return Error::make("io", what + " " + path.string() + ": " + std::strerror(errno));
}

Result<void> writeAndSync(const fs::path& path, std::string_view content) {
  // O_NOFOLLOW refuses to write through a symbolic link at the temporary name.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return ioError("create", path);
  Result<void> result;
  // The mode given to open applies only to a newly created file and is reduced by the umask, so
  // fchmod enforces 0600. After the first failure the later steps are skipped, but the descriptor
  // is still closed.
  if (::fchmod(fd, 0600) != 0) result = ioError("protect", path);
  if (result.ok() && !writeAll(fd, content.data(), content.size())) result = ioError("write", path);
  // The content is on disk before the caller renames the file.
  if (result.ok() && ::fsync(fd) != 0) result = ioError("sync", path);
  if (::close(fd) != 0 && result.ok()) result = ioError("close", path);
  return result;
}

}  // namespace

bool OtaState::isFailed(std::string_view version) const {
  return std::find(failed.begin(), failed.end(), version) != failed.end();
}

bool readState(const fs::path& root, OtaState& out) {
  std::ifstream in(root / kStateFile, std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  json doc = json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return false;
  // The fields are decoded into a local copy, so out changes only when every field passes.
  OtaState state;
  if (!readStringField(doc, "active", state.active) || !readStringField(doc, "previous", state.previous) ||
      !readStringField(doc, "staged", state.staged) || !readStringField(doc, "bootPending", state.bootPending)) {
    return false;
  }
  if (auto it = doc.find("failed"); it != doc.end() && !it->is_null()) {
    if (!it->is_array()) return false;
    for (const auto& v : *it) {
      if (!v.is_string()) return false;
      state.failed.push_back(v.get<std::string>());
    }
  }
  out = std::move(state);
  return true;
}

OtaState loadState(const fs::path& root) {
  OtaState state;
  // The result is ignored: on failure state stays default-constructed, which is the empty state.
  readState(root, state);
  return state;
}

Result<void> saveState(const fs::path& root, const OtaState& state) {
  nlohmann::ordered_json doc;
  doc["active"] = state.active;
  doc["previous"] = state.previous;
  doc["staged"] = state.staged;
  // Empty failed and bootPending are omitted; readState reads their absence as empty, so saving
  // and then loading gives an equal OtaState.
  if (!state.failed.empty()) doc["failed"] = state.failed;
  if (!state.bootPending.empty()) doc["bootPending"] = state.bootPending;
  return writeOwnerOnlyFile(root / kStateFile, doc.dump(2));
}

Result<void> writeOwnerOnlyFile(const fs::path& path, std::string_view content) {
  // Every host process shares the update root, so the temporary name carries the process id:
  // two processes saving at once must not write into one temporary file.
  const fs::path temp = path.string() + "." + std::to_string(::getpid()) + ".tmp";
  Result<void> written = writeAndSync(temp, content);
  // The rename replaces path in one step because the temporary file sits in the same directory; on
  // any failure the temporary file is removed.
  if (written.ok() && ::rename(temp.c_str(), path.c_str()) != 0) written = ioError("rename", temp);
  if (!written.ok()) ::unlink(temp.c_str());
  return written;
}

}  // namespace vd::ota
