/*
 * Unpacks a zip archive into a destination folder, refusing any entry whose cleaned name could
 * land outside it. unzipSafe walks the entries in stored order, rejects or skips names, maps each
 * survivor to a path that inDir must accept, then either creates a folder or hands the entry to
 * extractFile. extractFile streams the entry's bytes into a newly created file under a size cap
 * and reports a failed close as an error. The first failure stops the walk and leaves earlier
 * files in place.
 */
#include "host/ota/unzip.h"

#include "host/ota/unique_fd.h"
#include "core/zip/zip_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vd::ota {
namespace fs = std::filesystem;
namespace {

Error unsafePath(const std::string& stored) { return Error::make("invalid", "unsafe path in zip: " + stored); }

Result<void> makeFolders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Error::make("io", "mkdir " + folder.string() + ": " + ec.message());
  return okResult();
}

// Parent folders come first, since open below never creates them.
Result<void> extractFile(const zip::ZipReader& archive, const zip::Entry& entry, const fs::path& target) {
  VD_TRY_VOID(makeFolders(target.parent_path()));
  // O_NOFOLLOW makes the open fail when the final path component is a symbolic link, so an
  // existing link cannot redirect the write; O_TRUNC overwrites a file that is already there.
  UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out.get() < 0) return Error::make("io", "create " + target.string() + ": " + std::strerror(errno));
  // The reader is capped at kMaxUnpackedFile actual bytes, which also catches an entry whose
  // recorded size understates its content.
  auto copied = archive.readTo(entry, kMaxUnpackedFile, [&](std::string_view chunk) -> Result<void> {
    if (!writeAll(out.get(), chunk.data(), chunk.size())) {
      return Error::make("io", "write " + target.string() + ": " + std::strerror(errno));
    }
    return okResult();
  });
  if (!copied.ok()) {
    // The reader's "too_large" code is renamed to the same error as the recorded-size check below,
    // so both paths read alike.
    if (copied.error().code == "too_large") return Error::make("invalid", "file too large in zip: " + entry.name);
    return copied.takeError();
  }
  // Closing explicitly lets a delayed write error surface here; on the error paths above, the
  // destructor closes the file and ignores the result.
  if (!out.close()) return Error::make("io", "close " + target.string() + ": " + std::strerror(errno));
  return okResult();
}

}  // namespace

Result<void> unzipSafe(const fs::path& archivePath, const fs::path& destination) {
  zip::ZipReader archive = VD_TRY(zip::ZipReader::fromFile(archivePath));
  for (const zip::Entry& entry : archive.entries()) {
    const std::string& stored = entry.name;
    std::string name = cleanEntryName(stored);
    // Names are checked after cleaning; any name starting with two dots is refused, including a
    // file called "..x", and so is any name holding a drive-style ":\".
    if (name == "." || name.empty() || name.starts_with("..") || name.find(":\\") != std::string::npos) {
      return unsafePath(stored);
    }
    // The "dist" folder itself is skipped, and its prefix is dropped, so "dist\js\app.js" becomes
    // "js\app.js" and then "js/app.js" below.
    if (name == "dist") continue;
    if (name.starts_with("dist\\")) name.erase(0, 5);
    if (name.empty()) continue;

    std::string relative = name;
    for (char& c : relative) {
      if (c == '\\') c = '/';
    }
    // Normalising removes "." and ".." parts before inDir compares, so a name that climbs out is
    // refused even if it slipped past the checks above.
    const fs::path target = (destination / relative).lexically_normal();
    if (!inDir(destination, target)) return unsafePath(stored);

    if (entry.directory) {
      VD_TRY_VOID(makeFolders(target));
      continue;
    }
    // The recorded size is checked before any file is created, so an oversized entry leaves
    // nothing behind.
    if (entry.size > kMaxUnpackedFile) return Error::make("invalid", "file too large in zip: " + stored);
    VD_TRY_VOID(extractFile(archive, entry, target));
  }
  return okResult();
}

}  // namespace vd::ota
