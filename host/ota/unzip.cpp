#include "host/ota/unzip.h"

#include "host/ota/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace vd::ota {
namespace fs = std::filesystem;
namespace {

Error unsafePath(const std::string& stored) { return Error::make("invalid", "unsafe path in zip: " + stored); }

struct ZipClose {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileClose>;

bool isDirectoryEntry(zip_t* archive, zip_uint64_t index, const std::string& stored) {
  if (!stored.empty() && stored.back() == '/') return true;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  if (system == ZIP_OPSYS_UNIX) return S_ISDIR(attributes >> 16);
  constexpr zip_uint32_t kDosDirectory = 0x10;
  return (attributes & kDosDirectory) != 0;
}

Result<void> makeFolders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Error::make("io", "mkdir " + folder.string() + ": " + ec.message());
  return okResult();
}

Result<void> extractFile(zip_t* archive, zip_uint64_t index, const std::string& stored, const fs::path& target) {
  VD_TRY_VOID(makeFolders(target.parent_path()));
  ZipFile entry(zip_fopen_index(archive, index, 0));
  if (!entry) return Error::make("zip", "open " + stored + " in zip: " + zip_strerror(archive));
  UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out.get() < 0) return Error::make("io", "create " + target.string() + ": " + std::strerror(errno));

  std::array<char, 64 * 1024> buffer;
  std::uint64_t copied = 0;
  while (true) {
    const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (n < 0) return Error::make("zip", "read " + stored + " in zip: " + zip_file_strerror(entry.get()));
    if (n == 0) break;
    copied += static_cast<std::uint64_t>(n);
    // The declared size was checked; this stops an entry whose data runs past it.
    if (copied > kMaxUnpackedFile) return Error::make("invalid", "file too large in zip: " + stored);
    if (!writeAll(out.get(), buffer.data(), static_cast<std::size_t>(n))) {
      return Error::make("io", "write " + target.string() + ": " + std::strerror(errno));
    }
  }
  if (zip_fclose(entry.release()) != 0) return Error::make("zip", "read " + stored + " in zip: checksum or size mismatch");
  if (!out.close()) return Error::make("io", "close " + target.string() + ": " + std::strerror(errno));
  return okResult();
}

}  // namespace

std::string cleanEntryName(std::string_view name) {
  const bool rooted = !name.empty() && (name.front() == '/' || name.front() == '\\');
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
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
  if (rel.empty()) return false;
  const auto first = *rel.begin();
  return first != "..";
}

Result<void> unzipSafe(const fs::path& archivePath, const fs::path& destination) {
  int code = 0;
  std::unique_ptr<zip_t, ZipClose> archive(zip_open(archivePath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = std::string("zip: ") + zip_error_strerror(&error);
    zip_error_fini(&error);
    return Error::make("zip", text);
  }
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.get(), index, ZIP_FL_ENC_GUESS, &st) != 0 || st.name == nullptr) {
      return Error::make("zip", std::string("zip: ") + zip_strerror(archive.get()));
    }
    const std::string stored = st.name;
    std::string name = cleanEntryName(stored);
    if (name == "." || name.empty() || name.starts_with("..") || name.find(":\\") != std::string::npos) {
      return unsafePath(stored);
    }
    if (name == "dist") continue;
    if (name.starts_with("dist\\")) name.erase(0, 5);
    if (name.empty()) continue;

    std::string relative = name;
    for (char& c : relative) {
      if (c == '\\') c = '/';
    }
    const fs::path target = (destination / relative).lexically_normal();
    if (!inDir(destination, target)) return unsafePath(stored);

    if (isDirectoryEntry(archive.get(), index, stored)) {
      VD_TRY_VOID(makeFolders(target));
      continue;
    }
    if ((st.valid & ZIP_STAT_SIZE) != 0 && st.size > kMaxUnpackedFile) {
      return Error::make("invalid", "file too large in zip: " + stored);
    }
    VD_TRY_VOID(extractFile(archive.get(), index, stored, target));
  }
  return okResult();
}

}  // namespace vd::ota
