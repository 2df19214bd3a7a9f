/*
 * Keeps a per-process folder of owner-only files passed between page and core. open removes stray
 * entries and folders of processes that are gone, then creates this process's folder; put writes
 * an export through a temporary file and a rename, and beginUpload returns an Upload that streams
 * chunks into a ".part" file and registers it on finish. Registered files live in files_ under
 * mu_, where find, read, moveTo and remove look them up by id, while downloaded schedules a remove
 * on the engine. The destructor sets alive_ false so queued engine callbacks do nothing, then
 * deletes the folder.
 */
#include "core/exchange/transfers.h"

#include "core/crypto/encoding.h"
#include "core/crypto/random.h"
#include "core/platform/profile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vd::exchange {
namespace fs = std::filesystem;
namespace {

Error ioError(const std::string& what) { return Error::make("io", what + ": " + std::strerror(errno)); }

// Retries after EINTR and after short writes, dropping the written prefix each time; any other
// error returns false with errno left for ioError.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int createOwnerOnly(const fs::path& path) {
  // O_EXCL fails when the name exists and O_NOFOLLOW refuses a symbolic link, so an existing entry
  // is never written through; mode 0600 limits access to the owner.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace

Result<std::unique_ptr<Transfers>> Transfers::open(const fs::path& parent, Engine& engine,
                                                   std::chrono::milliseconds downloadGrace) {
  VD_TRY(platform::ensureOwnerOnlyDir(parent));
  // Whatever a crashed run left is of no use to anyone.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(parent, ec)) {
    const std::string name = entry.path().filename().string();
    // Only names of one to nine digits count as process ids, which keeps stol in range; every
    // other entry in the folder is removed.
    const bool number = !name.empty() && name.find_first_not_of("0123456789") == std::string::npos && name.size() < 10;
    // Signal 0 sends nothing and only probes the process; ESRCH means there is no such process, so
    // its folder is stale, while other failures such as EPERM keep it.
    const bool gone = number && ::kill(static_cast<pid_t>(std::stol(name)), 0) != 0 && errno == ESRCH;
    if (!number || gone) fs::remove_all(entry.path(), ec);
  }
  const fs::path folder = parent / std::to_string(::getpid());
  // A folder left under this pid by an earlier process with the same number is cleared before use.
  fs::remove_all(folder, ec);
  VD_TRY(platform::ensureOwnerOnlyDir(folder));
  return std::unique_ptr<Transfers>(new Transfers(folder, engine, downloadGrace));
}

Transfers::~Transfers() {
  *alive_ = false;
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

// 18 random bytes encode to 24 base64url characters with no padding, usable as a file name.
std::string Transfers::newId() const { return crypto::b64urlEncode(crypto::randomBytes(18)); }

Result<TransferFile> Transfers::put(std::string_view name, std::string_view mime, std::string_view bytes) {
  TransferFile file{newId(), {}, std::string(name), std::string(mime), bytes.size()};
  file.path = folder_ / file.id;
  const fs::path temporary = folder_ / (file.id + ".tmp");
  const int fd = createOwnerOnly(temporary);
  if (fd < 0) return ioError("create " + temporary.string());
  // fsync comes before the rename so the renamed file already holds its bytes on disk.
  const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
  ::close(fd);
  // On any failure the temporary file is unlinked; the file is registered only after the rename
  // succeeded.
  if (!written || ::rename(temporary.c_str(), file.path.c_str()) != 0) {
    Error e = ioError("write " + temporary.string());
    ::unlink(temporary.c_str());
    return e;
  }
  std::lock_guard lock(mu_);
  files_[file.id] = file;
  return file;
}

Result<Transfers::Upload> Transfers::beginUpload(std::string_view name, std::uint64_t limit) {
  TransferFile file{newId(), {}, std::string(name), "application/octet-stream", 0};
  file.path = folder_ / (file.id + ".part");
  const int fd = createOwnerOnly(file.path);
  if (fd < 0) return ioError("create " + file.path.string());
  return Upload(this, std::move(file), fd, limit);
}

Transfers::Upload::Upload(Upload&& other) noexcept
    : owner_(other.owner_), file_(std::move(other.file_)), fd_(other.fd_), limit_(other.limit_) {
  other.fd_ = -1;
  other.owner_ = nullptr;
}

Transfers::Upload::~Upload() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(file_.path.c_str());
  }
}

Result<void> Transfers::Upload::write(std::string_view chunk) {
  if (fd_ < 0) return Error::make("invalid", "upload already finished");
  // limit_ - min(limit_, size) is the room left and never wraps below zero; with 1 GiB allowed and
  // 10 bytes of room, an 11-byte chunk is refused and none of it is written.
  if (chunk.size() > limit_ - std::min(limit_, file_.size)) {
    // The limit is shown in MiB: 1 << 30 shifted right by 20 is 1024.
    return Error::make("too_large", "the file is larger than " + std::to_string(limit_ >> 20) + " MB");
  }
  if (!writeAll(fd_, chunk)) return ioError("write " + file_.path.string());
  file_.size += chunk.size();
  return okResult();
}

Result<TransferFile> Transfers::Upload::finish() {
  if (fd_ < 0) return Error::make("invalid", "upload already finished");
  const int fd = fd_;
  // fd_ is cleared first so a second finish, or the destructor, neither closes nor unlinks again.
  fd_ = -1;
  const fs::path part = file_.path;
  // The final path drops the ".part" suffix: the same folder, named by the id alone.
  file_.path = part.parent_path() / file_.id;
  if (::close(fd) != 0 || ::rename(part.c_str(), file_.path.c_str()) != 0) {
    Error e = ioError("finish " + part.string());
    ::unlink(part.c_str());
    return e;
  }
  std::lock_guard lock(owner_->mu_);
  owner_->files_[file_.id] = file_;
  return file_;
}

std::optional<TransferFile> Transfers::find(std::string_view id) const {
  std::lock_guard lock(mu_);
  const auto it = files_.find(id);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

Result<std::string> Transfers::read(std::string_view id) const {
  const auto file = find(id);
  if (!file) return Error::make("not_found", "no such file");
  const int fd = ::open(file->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return ioError("open " + file->path.string());
  // The buffer is sized from the recorded size; an end of file or error before it is full is
  // reported as a changed file.
  std::string out(file->size, '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (done != out.size()) return Error::make("io", "read " + file->path.string() + ": the file changed");
  return out;
}

void Transfers::downloaded(std::string_view id) {
  // expiry_ is used on the engine thread only, so the work is posted there; alive is captured by
  // value so a lambda running after destruction sees false and does nothing.
  engine_.post([this, alive = alive_, key = std::string(id)] {
    // A later call for the same id keeps the first timer, so the grace counts from the first read.
    if (!*alive || expiry_.count(key) != 0) return;
    expiry_[key] = engine_.after(grace_, [this, alive, key] {
                                   if (*alive) remove(key);
                                 });
  });
}

Result<void> Transfers::moveTo(std::string_view id, const fs::path& target) {
  const auto file = find(id);
  if (!file) return Error::make("not_found", "no such file");
  const fs::path temporary = target.string() + ".tmp";
  std::error_code ec;
  // Another file system cannot take a rename; a copy into the target's folder can.
  fs::copy_file(file->path, temporary, fs::copy_options::overwrite_existing, ec);
  if (ec) return Error::make("io", "save " + target.string() + ": " + ec.message());
  // The rename within the target's folder replaces the target in one step; on failure the
  // temporary copy is removed and the transfer file kept.
  fs::rename(temporary, target, ec);
  if (ec) {
    fs::remove(temporary);
    return Error::make("io", "save " + target.string() + ": " + ec.message());
  }
  // The transfer is forgotten only once the target is in place.
  remove(id);
  return okResult();
}

void Transfers::remove(std::string_view id) {
  std::lock_guard lock(mu_);
  const auto it = files_.find(id);
  if (it == files_.end()) return;
  ::unlink(it->second.path.c_str());
  files_.erase(it);
}

}  // namespace vd::exchange
