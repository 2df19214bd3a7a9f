/*
 * Keeps attachment bytes as one file per workspace and file id under a root folder, and exposes
 * them to the page as bridge operations. The root is read from a JSON configuration under a
 * process-wide lock on each call. Reads fall back to the default root for files written before a
 * folder change. Every write goes through a temporary file, fsync and rename, and the Shell
 * supplies the folder and save dialogs. Bridge handlers check and decode their arguments, then
 * call the store's methods.
 */
#include "host/files/local_files_store.h"

#include "core/crypto/encoding.h"
#include "core/util/uuid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>

namespace vd::host::files {
namespace fs = std::filesystem;
namespace {

// One lock for every store of the process: the configuration file is shared by all of them.
std::mutex& filesLock() {
  // Created on the first call and shared by every store in the process.
  static std::mutex mu;
  return mu;
}

Error hostError(std::string text) { return Error::make("host", std::move(text)); }
Error systemError(const std::string& what, int err) { return hostError(what + ": " + std::strerror(err)); }

// "  a b \n" gives "a b"; a string of only whitespace gives "".
std::string trimmed(const std::string& text) {
  const char* space = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(space);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Creates the missing folders of `dir` owner-only; folders that exist already (a folder the user
// picked, say) keep their permissions.
Result<void> createDirsOwnerOnly(const fs::path& dir) {
  fs::path built;
  // For "/p/files/W" the parts are "/", "p", "files" and "W", and each growing prefix is made in
  // turn; EEXIST is ignored so existing folders keep their modes.
  for (const auto& part : dir) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return systemError("cannot create " + built.string(), errno);
  }
  struct stat info {};
  // EEXIST is also reported when a plain file holds the name, so the final path is checked to be a
  // folder.
  if (::stat(dir.c_str(), &info) != 0) return systemError("cannot create " + dir.string(), errno);
  if (!S_ISDIR(info.st_mode)) return hostError("cannot create " + dir.string() + ": not a folder");
  return okResult();
}

// Writes name.tmp (owner-only) and renames it over the target, so the target is always either
// the old content or the new, whole.
Result<void> writeWhole(const fs::path& target, const std::uint8_t* data, std::size_t size) {
  // The temporary file sits beside the target, so the rename stays on one file system and replaces
  // the target in a single step.
  const fs::path tmp = target.string() + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return systemError("cannot write " + target.string(), errno);
  std::size_t done = 0;
  int err = 0;
  // write may accept fewer bytes than asked, so the loop continues from `done`; EINTR retries, and
  // a zero-byte write is treated as EIO to avoid looping forever.
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // fsync runs before the rename, so the new name never points at content not yet on disk.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
  // On any failure the temporary file is removed and the target keeps its old content.
  if (err != 0) {
    ::unlink(tmp.c_str());
    return systemError("cannot write " + target.string(), err);
  }
  return okResult();
}

Result<attachments::FileBytes> decodeContent(const std::string& base64) {
  auto decoded = crypto::base64Decode(base64);
  if (!decoded.ok()) return hostError("invalid file data");
  return attachments::FileBytes(decoded->begin(), decoded->end());
}

Result<void> checkSize(const attachments::FileBytes& bytes) {
  // Both bounds apply: zero bytes is refused, and exactly kMaxFileBytes is still accepted.
  if (bytes.empty() || bytes.size() > kMaxFileBytes) return hostError("file is empty or too large");
  return okResult();
}

}  // namespace

Result<void> checkLocalID(const char* kind, const std::string& id) {
  // The ids become path elements, so they are checked before any path is built from them.
  if (!isUuid(id)) return hostError(std::string("invalid ") + kind);
  return okResult();
}

std::string defaultCopyName(const std::string& suggested) {
  std::string name = trimmed(suggested);
  // Either separator counts: a name made on another system may carry the other one.
  if (const auto slash = name.find_last_of("/\\"); slash != std::string::npos) name = name.substr(slash + 1);
  name = trimmed(name);
  if (name.empty() || name == "." || name == "..") return "attachment";
  return name;
}

LocalFilesStore::LocalFilesStore(fs::path home, std::function<Shell*()> shell)
    : home_(std::move(home)), shell_(std::move(shell)) {}

// The configuration is read on every call with no cache, so a folder set by setDir takes effect at
// once.
Result<fs::path> LocalFilesStore::filesRoot() const {
  std::string configured;
  {
    std::lock_guard lock(filesLock());
    std::ifstream in(filesConfigPath());
    if (in) {
      // A missing, unreadable or malformed configuration counts as empty.
      const json cfg = json::parse(in, nullptr, false);
      if (cfg.is_object() && cfg.contains("filesDir") && cfg["filesDir"].is_string()) configured = cfg["filesDir"];
    }
  }
  configured = trimmed(configured);
  // A blank or relative configured folder falls back to the default root.
  if (!configured.empty() && fs::path(configured).is_absolute()) return fs::path(configured);
  return defaultFilesRoot();
}

Result<fs::path> LocalFilesStore::resolveLocalPath(const std::string& workspaceId, const std::string& fileId,
                                                   bool forWriting) const {
  VD_TRY_VOID(checkLocalID("workspace", workspaceId));
  VD_TRY_VOID(checkLocalID("file", fileId));
  const fs::path root = VD_TRY(filesRoot());
  // With root "/p/files", workspace W and file F this gives "/p/files/W/F.enc".
  const fs::path path = root / workspaceId / (fileId + ".enc");
  if (forWriting) return path;
  std::error_code ec;
  // Errors from exists count as "not there"; if neither copy exists, the configured path is
  // returned so the caller reports the file missing there.
  if (fs::exists(path, ec) || root == defaultFilesRoot()) return path;
  // Files written before the folder changed stay where they were, and are still found there.
  const fs::path fallback = defaultFilesRoot() / workspaceId / (fileId + ".enc");
  if (fs::exists(fallback, ec)) return fallback;
  return path;
}

Result<void> LocalFilesStore::write(const std::string& workspaceId, const std::string& fileId,
                                    const attachments::FileBytes& bytes) {
  // The size is checked before any folder is created.
  VD_TRY_VOID(checkSize(bytes));
  const fs::path path = VD_TRY(resolveLocalPath(workspaceId, fileId, true));
  VD_TRY_VOID(createDirsOwnerOnly(path.parent_path()));
  return writeWhole(path, bytes.data(), bytes.size());
}

Result<std::optional<attachments::FileBytes>> LocalFilesStore::read(const std::string& workspaceId,
                                                                    const std::string& fileId) {
  const fs::path path = VD_TRY(resolveLocalPath(workspaceId, fileId, false));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is not an error: the caller gets an empty optional.
    if (errno == ENOENT) return std::optional<attachments::FileBytes>();
    return systemError("cannot read " + path.string(), errno);
  }
  struct stat info {};
  attachments::FileBytes bytes;
  int err = ::fstat(fd, &info) != 0 ? errno : 0;
  // The size from fstat is checked before the buffer is allocated.
  if (err == 0 && static_cast<std::uint64_t>(info.st_size) > kMaxFileBytes) {
    ::close(fd);
    return hostError("file is too large");
  }
  if (err == 0) bytes.resize(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  while (err == 0 && done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (err != 0) return systemError("cannot read " + path.string(), err);
  bytes.resize(done);  // a file cut short while we read it gives what it holds
  return std::optional<attachments::FileBytes>(std::move(bytes));
}

Result<void> LocalFilesStore::remove(const std::string& workspaceId, const std::string& fileId) {
  const fs::path path = VD_TRY(resolveLocalPath(workspaceId, fileId, false));
  // Deleting a file that is already gone succeeds.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return systemError("cannot delete " + path.string(), errno);
  return okResult();
}

Result<bool> LocalFilesStore::exists(const std::string& workspaceId, const std::string& fileId) {
  const fs::path path = VD_TRY(resolveLocalPath(workspaceId, fileId, false));
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return true;
  // ENOTDIR arises when a part of the path is a plain file; that also means the attachment is not
  // there.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return systemError("cannot look at " + path.string(), errno);
}

std::string LocalFilesStore::dir() {
  auto root = filesRoot();
  // An unreadable root is reported as an empty string.
  return root.ok() ? root->string() : std::string();
}

// Callers must hold filesLock and this must not take it again, since setDir already holds the
// non-recursive mutex.
Result<void> LocalFilesStore::saveFilesCfg(const std::string& folder) const {
  VD_TRY_VOID(createDirsOwnerOnly(home_));
  const std::string text = json{{"filesDir", folder}}.dump();
  return writeWhole(filesConfigPath(), reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

Result<void> LocalFilesStore::setDir(const std::string& folder) {
  // The lock is held across the folder creation and the save, so filesRoot sees either the old or
  // the new configuration.
  std::lock_guard lock(filesLock());
  const std::string chosen = trimmed(folder);
  // An empty folder clears the choice, so later calls use the default root.
  if (chosen.empty()) return saveFilesCfg("");
  if (!fs::path(chosen).is_absolute()) return hostError("folder must be an absolute path");
  VD_TRY_VOID(createDirsOwnerOnly(chosen));
  return saveFilesCfg(chosen);
}

Result<std::string> LocalFilesStore::pickDir() {
  // shell may give nullptr before start-up.
  Shell* front = shell();
  if (!front) return hostError("app is not ready");
  const std::string chosen = VD_TRY(front->chooseFolder("Save local files to"));
  const std::string answer = trimmed(chosen);
  // A cancelled dialog returns the current folder and changes nothing.
  if (answer.empty()) return dir();
  // The lock is taken only here, not while the dialog is open.
  VD_TRY_VOID(setDir(answer));
  return answer;
}

Result<void> LocalFilesStore::saveCopy(const std::string& suggestedName, const attachments::FileBytes& bytes) {
  Shell* front = shell();
  if (!front) return hostError("app is not ready");
  VD_TRY_VOID(checkSize(bytes));
  // The size is checked before the dialog opens; cancelling gives success with nothing written.
  const std::string chosen = VD_TRY(front->chooseSaveFile("Save a copy", defaultCopyName(suggestedName)));
  const std::string target = trimmed(chosen);
  if (target.empty()) return okResult();
  return writeWhole(target, bytes.data(), bytes.size());
}

namespace {

// The workspace and file ids of a call.
Result<std::pair<std::string, std::string>> idArgs(const json& args) {
  // The workspace id is argument 0 and the file id is argument 1.
  std::string workspace = VD_TRY(bridge::stringArg(args, 0, "workspace"));
  std::string file = VD_TRY(bridge::stringArg(args, 1, "file"));
  return std::make_pair(std::move(workspace), std::move(file));
}

}  // namespace

void registerLocalFilesOperations(LocalFilesStore& store, bridge::Dispatcher& d) {
  using bridge::stringArg;
  // Every handler keeps a reference to `store`.
  d.addSync("SaveLocalFile", [&store](const json& args) -> Result<json> {
    const auto [workspace, file] = VD_TRY(idArgs(args));
    const std::string content = VD_TRY(stringArg(args, 2, "base64"));
    const auto bytes = VD_TRY(decodeContent(content));
    VD_TRY_VOID(store.write(workspace, file, bytes));
    return json();
  });
  d.addSync("ReadLocalFile", [&store](const json& args) -> Result<json> {
    const auto [workspace, file] = VD_TRY(idArgs(args));
    const auto bytes = VD_TRY(store.read(workspace, file));
    // A missing file reaches the page as an empty string.
    if (!bytes) return json("");
    return json(crypto::base64Encode(*bytes));
  });
  d.addSync("DeleteLocalFile", [&store](const json& args) -> Result<json> {
    const auto [workspace, file] = VD_TRY(idArgs(args));
    VD_TRY_VOID(store.remove(workspace, file));
    return json();
  });
  d.addSync("LocalFileExists", [&store](const json& args) -> Result<json> {
    const auto [workspace, file] = VD_TRY(idArgs(args));
    return json(VD_TRY(store.exists(workspace, file)));
  });
  d.addSync("FilesDir", [&store](const json&) -> Result<json> { return json(store.dir()); });
  d.addSync("SetFilesDir", [&store](const json& args) -> Result<json> {
    const std::string folder = VD_TRY(stringArg(args, 0, "dir"));
    VD_TRY_VOID(store.setDir(folder));
    return json();
  });
  d.addSync("PickFilesDir", [&store](const json&) -> Result<json> { return json(VD_TRY(store.pickDir())); });
  d.addSync("SaveFileCopy", [&store](const json& args) -> Result<json> {
    const std::string name = VD_TRY(stringArg(args, 0, "name"));
    const std::string content = VD_TRY(stringArg(args, 1, "base64"));
    // The dialog's absence is reported before anything is decoded.
    if (!store.shellReady()) return hostError("app is not ready");
    const auto bytes = VD_TRY(decodeContent(content));
    VD_TRY_VOID(store.saveCopy(name, bytes));
    return json();
  });
}

}  // namespace vd::host::files
