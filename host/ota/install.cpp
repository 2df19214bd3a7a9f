/*
 * Installs one bundle in steps. download streams the archive through ArchiveWriter, which writes
 * and hashes each chunk and enforces the size limit, then checks the digest. installBundle unpacks
 * the archive into a tmp- folder, requires index.html, moves that folder to root/<version> and
 * writes the meta record. Scratch objects remove the archive and the unpack folder on every exit
 * unless keep() was called.
 */
#include "host/ota/install.h"

#include "host/ota/codec.h"
#include "host/ota/digest.h"
#include "host/ota/http_get.h"
#include "host/ota/state.h"
#include "host/ota/unique_fd.h"
#include "host/ota/unzip.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace vd::ota {
namespace fs = std::filesystem;
namespace {

// A file or folder that is removed when the install ends, unless it was moved into place.
class Scratch {
 public:
  explicit Scratch(fs::path path) : path_(std::move(path)) {}
  ~Scratch() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const fs::path& path() const { return path_; }
  void keep() { path_.clear(); }

 private:
  fs::path path_;
};

// Receives the download: writes it to the file and hashes it, refusing more than 40 MiB.
class ArchiveWriter {
 public:
  ArchiveWriter(int fd, Sha256& sha) : fd_(fd), sha_(sha) {}

  bool write(const char* data, std::size_t size) {
    received_ += size;
    // The running total is checked before writing, so exactly 40 MiB is accepted and the chunk
    // that passes it is refused whole.
    if (received_ > kMaxArchive) {
      error_ = Error::make("invalid", "zip too large");
      return false;
    }
    sha_.update(data, size);
    if (!writeAll(fd_, data, size)) {
      error_ = Error::make("io", std::string("write download: ") + std::strerror(errno));
      return false;
    }
    return true;
  }
  const std::optional<Error>& error() const { return error_; }

 private:
  int fd_;
  Sha256& sha_;
  std::uint64_t received_ = 0;
  std::optional<Error> error_;
};

Result<void> download(const fs::path& root, const OtaManifest& manifest, const std::atomic<bool>* cancel,
                      std::chrono::milliseconds timeout, fs::path& archivePath) {
  std::string pattern = (root / "dl-XXXXXXXX.zip").string();
  const int fd = ::mkstemps(pattern.data(), 4);
  if (fd < 0) return Error::make("io", std::string("create download file: ") + std::strerror(errno));
  // Set as soon as the file exists, so the caller can remove it even when the download fails.
  archivePath = pattern;

  Sha256 sha;
  ArchiveWriter writer(fd, sha);
  auto status = httpGet(manifest.url, timeout, cancel,
                        [&writer](const char* data, std::size_t size) { return writer.write(data, size); });
  // Closed before any check so the descriptor is released on every path; its result is reported
  // only after the other errors.
  const bool closed = ::close(fd) == 0;
  // A sink refusal ends the transfer without an HTTP error, and the status can still be 200, so
  // the writer's error must be checked first.
  if (writer.error()) return *writer.error();
  if (!status.ok()) return status.takeError();
  if (*status != 200) return Error::make("http", "download http " + std::to_string(*status));
  if (!closed) return Error::make("io", std::string("close download file: ") + std::strerror(errno));

  // The manifest value is trimmed and lower-cased first, since finishHex yields lower case; the
  // same normalized form is stored in the meta record.
  if (sha.finishHex() != toLowerAscii(trimSpace(manifest.sha256))) {
    return Error::make("invalid", "sha256 mismatch");
  }
  return okResult();
}

}  // namespace

fs::path metaPath(const fs::path& root, const std::string& version) { return root / (version + ".meta.json"); }

Result<void> installBundle(const fs::path& root, const OtaManifest& manifest, const std::atomic<bool>* cancel,
                           std::chrono::milliseconds timeout) {
  fs::path archivePath;
  Result<void> downloaded = download(root, manifest, cancel, timeout, archivePath);
  // Wrapped only after download returns, so a partial archive is removed too; an empty path, left
  // when mkstemps failed, makes Scratch do nothing.
  Scratch archive(archivePath);
  VD_TRY_VOID(std::move(downloaded));

  std::string pattern = (root / "tmp-XXXXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return Error::make("io", std::string("create unpack folder: ") + std::strerror(errno));
  }
  Scratch unpacked{fs::path(pattern)};
  VD_TRY_VOID(unzipSafe(archive.path(), unpacked.path()));
  std::error_code ec;
  if (!fs::is_regular_file(unpacked.path() / "index.html", ec)) {
    return Error::make("invalid", "zip is missing index.html");
  }

  const fs::path target = root / manifest.version;
  fs::remove_all(target, ec);
  fs::rename(unpacked.path(), target, ec);
  if (ec) return Error::make("io", "move bundle into place: " + ec.message());
  unpacked.keep();

  OtaManifest meta = manifest;
  // The stored record drops the download URL and the signature; bundleOK and bundleBuiltAt read
  // the rest back later.
  meta.url.clear();
  meta.signature.clear();
  meta.sha256 = toLowerAscii(trimSpace(manifest.sha256));
  return writeOwnerOnlyFile(metaPath(root, manifest.version), manifestJson(meta));
}

}  // namespace vd::ota
