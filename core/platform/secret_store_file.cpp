/*
 * Keeps each secret whole in its own file "<dir>/<name>.secret", the name checked by childPath
 * first. load reads the file in 4096-byte chunks, and a missing file means no secret. save writes
 * to a fresh temporary file, syncs it and renames it over the target. remove deletes the file.
 */
#include "core/platform/profile.h"
#include "core/platform/secret_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vd::platform {
namespace {

namespace fs = std::filesystem;

// Secrets are small; anything larger is not ours.
constexpr std::size_t kMaxSecretBytes = 1 << 20;

Error osError(const std::string& what, int err) { return Error::make("os", what + ": " + std::strerror(err)); }

class FileSecretStore final : public SecretStore {
 public:
  explicit FileSecretStore(fs::path dir) : dir_(std::move(dir)) {}

  Result<std::optional<std::string>> load(std::string_view name) override {
    const fs::path path = VD_TRY(childPath(dir_, name, ".secret"));
    // O_NOFOLLOW makes the open fail when the file is a symbolic link, instead of reading wherever
    // it points.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      if (errno == ENOENT) return std::optional<std::string>();
      return osError("cannot read secret", errno);
    }
    std::string out;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int err = errno;
        ::close(fd);
        return osError("cannot read secret", err);
      }
      if (n == 0) break;
      out.append(buf, static_cast<std::size_t>(n));
      // The size is checked after each chunk, so a file of exactly 1048576 bytes still loads,
      // while one byte more fails.
      if (out.size() > kMaxSecretBytes) {
        ::close(fd);
        return Error::make("invalid", "secret file too large");
      }
    }
    ::close(fd);
    return std::optional<std::string>(std::move(out));
  }

  Result<void> save(std::string_view name, std::string_view secret) override {
    // Uses the same bound as load, so any secret this accepts can be read back.
    if (secret.size() > kMaxSecretBytes) return Error::make("invalid", "secret too large");
    VD_TRY(ensureOwnerOnlyDir(dir_));
    const fs::path path = VD_TRY(childPath(dir_, name, ".secret"));
    // A name of its own per write (two windows may save at once), created exclusively.
    std::string temp = path.string() + ".XXXXXX.tmp";
    // The six X's become a unique part, and the 4 keeps the ".tmp" suffix out of it, giving
    // something like "session.secret.Ab3xQz.tmp".
    const int fd = ::mkostemps(temp.data(), 4, O_CLOEXEC);
    if (fd < 0) return osError("cannot write secret", errno);
    ::fchmod(fd, 0600);
    std::size_t written = 0;
    while (written < secret.size()) {
      const ssize_t n = ::write(fd, secret.data() + written, secret.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return osError("cannot write secret", err);
      }
      written += static_cast<std::size_t>(n);
    }
    const bool synced = ::fsync(fd) == 0;
    // errno is saved straight away because close() may overwrite it.
    const int syncErr = errno;
    ::close(fd);
    // Renaming within one folder replaces the old file in a single step, so a reader gets either
    // the old secret or the new one, never half of it.
    if (!synced || ::rename(temp.c_str(), path.c_str()) != 0) {
      const int err = synced ? errno : syncErr;
      ::unlink(temp.c_str());
      return osError("cannot write secret", err);
    }
    return okResult();
  }

  Result<void> remove(std::string_view name) override {
    const fs::path path = VD_TRY(childPath(dir_, name, ".secret"));
    // A missing file succeeds, as the interface promises.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return osError("cannot remove secret", errno);
    return okResult();
  }

 private:
  fs::path dir_;
};

}  // namespace

std::unique_ptr<SecretStore> fileSecretStore(std::filesystem::path dir) {
  return std::make_unique<FileSecretStore>(std::move(dir));
}

}  // namespace vd::platform
