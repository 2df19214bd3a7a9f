#pragma once
// Reading ZIP archives (stored and DEFLATE members, UTF-8 or legacy names, ZIP64) from memory or
// from a file, within bounds that hold whatever the archive claims: the entry count is read from
// the end record before the directory is loaded, every member's data is cut at the caller's
// limit while it is read (a header that understates a size changes nothing), and all reads of
// one job can share one budget of expanded bytes (nests of archives and overlapping entries).
#include "core/util/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vd::zip {

inline constexpr std::uint64_t kMaxEntries = 100'000;
inline constexpr std::uint64_t kMaxExpandedBytes = 1ull << 30;  // 1 GiB

struct Entry {
  std::string name;         // as stored, decoded to UTF-8 (legacy names read as code page 437)
  std::uint64_t index = 0;  // position in the central directory
  std::uint64_t size = 0;   // uncompressed size as declared, which may lie
  bool directory = false;
};

// Bytes that every read of one job may still expand to, together.
class ExpansionBudget {
 public:
  explicit ExpansionBudget(std::uint64_t bytes = kMaxExpandedBytes) : left_(bytes) {}
  bool take(std::uint64_t n) {
    if (n > left_) return false;
    left_ -= n;
    return true;
  }
  std::uint64_t left() const { return left_; }

 private:
  std::uint64_t left_;
};

class ZipReader {
 public:
  // The reader keeps the bytes. Fails with code "zip" ("zip: " and the reader's message) for
  // anything that is not a readable archive, "too_large" past maxEntries.
  static Result<ZipReader> fromMemory(std::string bytes, std::uint64_t maxEntries = kMaxEntries);
  static Result<ZipReader> fromFile(const std::filesystem::path& path, std::uint64_t maxEntries = kMaxEntries);
  ~ZipReader();
  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;

  const std::vector<Entry>& entries() const { return entries_; }

  using Sink = std::function<Result<void>(std::string_view chunk)>;
  // Hands the member's data to sink in pieces. Fails with "too_large" as soon as more than
  // maxBytes came out (message "too large in zip: " and the name), with "expansion" when the
  // budget runs dry ("zip expands past its limit"), with "zip" on damaged data (a wrong
  // checksum shows at the end).
  Result<void> readTo(const Entry& entry, std::uint64_t maxBytes, const Sink& sink,
                      ExpansionBudget* budget = nullptr) const;
  Result<std::string> read(const Entry& entry, std::uint64_t maxBytes, ExpansionBudget* budget = nullptr) const;

 private:
  struct Archive;
  explicit ZipReader(std::unique_ptr<Archive> archive);
  std::unique_ptr<Archive> archive_;
  std::vector<Entry> entries_;
};

// The number of entries the end-of-central-directory record declares (its ZIP64 form when
// present), read through readAt(offset, length) from an archive of `size` bytes; 0 when there
// is no end record (the reader then reports the archive as unreadable).
std::uint64_t declaredEntryCount(const std::function<std::string(std::uint64_t offset, std::size_t length)>& readAt,
                                 std::uint64_t size);

}  // namespace vd::zip
