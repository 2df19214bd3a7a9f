/*
 * Wraps libzip for reading. Before libzip loads a central directory, the entry count declared in
 * the end record is read through a small callback and checked against the caller's limit, and the
 * loaded entries are counted again after opening. Archive owns the libzip handle and, for
 * in-memory archives, the bytes it reads. readTo streams one member through a 64 KiB buffer,
 * checking the member limit and the shared budget on each chunk; read collects the chunks.
 */
#include "core/zip/zip_reader.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <fstream>

namespace vd::zip {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kMaxCommentSize = 0xffff;

std::uint64_t little(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return v;
}

Error openError(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = std::string("zip: ") + zip_error_strerror(&error);
  zip_error_fini(&error);
  return Error::make("zip", text);
}

Error openError(zip_error_t* error) {
  return Error::make("zip", std::string("zip: ") + zip_error_strerror(error));
}

// A directory if the name ends in '/', else if the Unix mode in the upper 16 bits of the external
// attributes says so, else if the DOS directory bit is set; unreadable attributes mean not a
// directory.
bool isDirectoryEntry(zip_t* archive, zip_uint64_t index, const std::string& stored) {
  if (!stored.empty() && stored.back() == '/') return true;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  if (system == ZIP_OPSYS_UNIX) return S_ISDIR(attributes >> 16);
  constexpr zip_uint32_t kDosDirectory = 0x10;
  return (attributes & kDosDirectory) != 0;
}

struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

}  // namespace

std::uint64_t declaredEntryCount(const std::function<std::string(std::uint64_t, std::size_t)>& readAt,
                                 std::uint64_t size) {
  if (size < kEndRecordSize) return 0;
  // The end record is 22 bytes plus a comment of up to 65535 bytes; the extra 20 cover a ZIP64
  // locator before it, so at most 65577 bytes are read from the end.
  const std::uint64_t tailLength = std::min<std::uint64_t>(size, kEndRecordSize + kMaxCommentSize + 20);
  const std::uint64_t tailStart = size - tailLength;
  const std::string tail = readAt(tailStart, static_cast<std::size_t>(tailLength));
  if (tail.size() != tailLength) return 0;
  // Scans backwards from the last offset where a whole 22-byte record fits, so the signature
  // nearest the end is used.
  for (std::size_t at = tail.size() - kEndRecordSize + 1; at-- > 0;) {
    if (little(tail, at, 4) != kEndSignature) continue;
    // Offsets 8 and 10 hold the entries on this disk and in total; the larger of the two is taken.
    std::uint64_t count = std::max(little(tail, at + 8, 2), little(tail, at + 10, 2));
    // A ZIP64 locator sits right before the end record; its record holds the 64-bit count.
    if (at >= 20 && little(tail, at - 20, 4) == kZip64LocatorSignature) {
      // Offset 8 of the locator is the absolute position of the 56-byte ZIP64 end record, whose
      // offsets 24 and 32 hold the two 64-bit counts; a position leaving fewer than 56 bytes is
      // ignored.
      const std::uint64_t recordAt = little(tail, at - 20 + 8, 8);
      if (recordAt < size && size - recordAt >= 56) {
        const std::string record = readAt(recordAt, 56);
        if (record.size() == 56 && little(record, 0, 4) == kZip64EndSignature) {
          count = std::max({count, little(record, 24, 8), little(record, 32, 8)});
        }
      }
    }
    return count;
  }
  return 0;
}

struct ZipReader::Archive {
  std::string bytes;  // what a reader from memory reads
  zip_t* zip = nullptr;
  ~Archive() {
    if (zip != nullptr) zip_discard(zip);
  }
};

ZipReader::ZipReader(std::unique_ptr<Archive> archive) : archive_(std::move(archive)) {}
ZipReader::~ZipReader() = default;
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;

namespace {

// One failed stat fails the whole listing; a size libzip cannot report is recorded as 0.
Result<std::vector<Entry>> listEntries(zip_t* zip) {
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  std::vector<Entry> entries;
  entries.reserve(static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)));
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip, index, ZIP_FL_ENC_GUESS, &st) != 0 || st.name == nullptr) {
      return Error::make("zip", std::string("zip: ") + zip_strerror(zip));
    }
    Entry entry;
    entry.name = st.name;
    entry.index = index;
    entry.size = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
    entry.directory = isDirectoryEntry(zip, index, entry.name);
    entries.push_back(std::move(entry));
  }
  return entries;
}

Error tooManyEntries(std::uint64_t count) {
  return Error::make("too_large", "too many entries in zip: " + std::to_string(count));
}

}  // namespace

Result<ZipReader> ZipReader::fromMemory(std::string bytes, std::uint64_t maxEntries) {
  const std::string_view view = bytes;
  const std::uint64_t declared = declaredEntryCount(
      [&](std::uint64_t offset, std::size_t length) { return std::string(view.substr(offset, length)); },
      view.size());
  if (declared > maxEntries) return tooManyEntries(declared);

  auto archive = std::make_unique<Archive>();
  // The bytes move into the Archive before the source is made, because the source only points at
  // them and they must stay in place while libzip reads.
  archive->bytes = std::move(bytes);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(archive->bytes.data(), archive->bytes.size(), 0, &error);
  if (source == nullptr) {
    Error e = openError(&error);
    zip_error_fini(&error);
    return e;
  }
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (zip == nullptr) {
    // zip_open_from_source does not take the source when it fails, so it is freed here.
    zip_source_free(source);
    Error e = openError(&error);
    zip_error_fini(&error);
    return e;
  }
  zip_error_fini(&error);
  archive->zip = zip;
  ZipReader reader(std::move(archive));
  reader.entries_ = VD_TRY(listEntries(zip));
  // Checked again on the directory libzip actually loaded, which can differ from the declared
  // count.
  if (reader.entries_.size() > maxEntries) return tooManyEntries(reader.entries_.size());
  return reader;
}

Result<ZipReader> ZipReader::fromFile(const std::filesystem::path& path, std::uint64_t maxEntries) {
  {
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(path, ec);
    if (in && !ec) {
      const std::uint64_t declared = declaredEntryCount(
          [&](std::uint64_t offset, std::size_t length) {
            std::string chunk(length, '\0');
            // A short read sets the eof and fail bits, so they are cleared before each seek; the
            // chunk is cut to what was read, which makes declaredEntryCount give 0.
            in.clear();
            in.seekg(static_cast<std::streamoff>(offset));
            in.read(chunk.data(), static_cast<std::streamsize>(length));
            chunk.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
            return chunk;
          },
          size);
      if (declared > maxEntries) return tooManyEntries(declared);
    }
  }
  int code = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (zip == nullptr) return openError(code);
  auto archive = std::make_unique<Archive>();
  archive->zip = zip;
  ZipReader reader(std::move(archive));
  reader.entries_ = VD_TRY(listEntries(zip));
  if (reader.entries_.size() > maxEntries) return tooManyEntries(reader.entries_.size());
  return reader;
}

Result<void> ZipReader::readTo(const Entry& entry, std::uint64_t maxBytes, const Sink& sink,
                               ExpansionBudget* budget) const {
  zip_t* zip = archive_->zip;
  // The closer handles every early return; on success the file is released and closed by hand so
  // that the check done by zip_fclose is seen.
  std::unique_ptr<zip_file_t, ZipFileClose> file(zip_fopen_index(zip, entry.index, 0));
  if (!file) return Error::make("zip", "open " + entry.name + " in zip: " + zip_strerror(zip));
  std::array<char, 64 * 1024> buffer;
  std::uint64_t copied = 0;
  while (true) {
    const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
    if (n < 0) return Error::make("zip", "read " + entry.name + " in zip: " + zip_file_strerror(file.get()));
    if (n == 0) break;
    copied += static_cast<std::uint64_t>(n);
    // Counted on what actually came out, so a header that understates the size stops here.
    if (copied > maxBytes) return Error::make("too_large", "too large in zip: " + entry.name);
    // The budget is charged only after the member limit passed; a chunk that fails either check is
    // neither charged nor passed to sink.
    if (budget != nullptr && !budget->take(static_cast<std::uint64_t>(n))) {
      return Error::make("expansion", "zip expands past its limit");
    }
    VD_TRY_VOID(sink(std::string_view(buffer.data(), static_cast<std::size_t>(n))));
  }
  if (zip_fclose(file.release()) != 0) {
    return Error::make("zip", "read " + entry.name + " in zip: checksum or size mismatch");
  }
  return okResult();
}

Result<std::string> ZipReader::read(const Entry& entry, std::uint64_t maxBytes, ExpansionBudget* budget) const {
  std::string out;
  // The declared size is only a hint: reserve no more than the limit allows.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>({entry.size, maxBytes, 64ull << 20})));
  VD_TRY_VOID(readTo(entry, maxBytes, [&](std::string_view chunk) -> Result<void> {
    out.append(chunk);
    return okResult();
  }, budget));
  return out;
}

}  // namespace vd::zip
