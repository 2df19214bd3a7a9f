/*
 * Builds a ZIP archive in memory through libzip. create opens an archive on an empty growable
 * buffer source, and add registers each member as a source pointing at data kept in the Archive.
 * finish runs zip_close, which compresses every member into the buffer, then copies the buffer
 * out. Member data must stay alive and in place until finish.
 */
#include "core/zip/zip_writer.h"

#include <zip.h>

namespace vd::zip {

struct ZipWriter::Archive {
  zip_source_t* output = nullptr;  // the archive's bytes, kept past zip_close
  zip_t* zip = nullptr;
  std::deque<std::string> data;  // member data libzip reads at zip_close
  ~Archive() {
    if (zip != nullptr) zip_discard(zip);
    if (output != nullptr) zip_source_free(output);
  }
};

ZipWriter::ZipWriter(std::unique_ptr<Archive> archive) : archive_(std::move(archive)) {}
ZipWriter::~ZipWriter() = default;
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;

Result<ZipWriter> ZipWriter::create() {
  auto archive = std::make_unique<Archive>();
  zip_error_t error;
  zip_error_init(&error);
  archive->output = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (archive->output != nullptr) {
    zip_source_keep(archive->output);  // zip_close must leave it readable
    archive->zip = zip_open_from_source(archive->output, ZIP_TRUNCATE, &error);
  }
  if (archive->zip == nullptr) {
    Error e = Error::make("zip", std::string("zip: ") + zip_error_strerror(&error));
    zip_error_fini(&error);
    return e;
  }
  zip_error_fini(&error);
  return ZipWriter(std::move(archive));
}

Result<void> ZipWriter::add(std::string_view name, std::string data, Compression compression, int level) {
  Archive& a = *archive_;
  if (a.zip == nullptr) return Error::make("invalid", "zip already finished");
  // A deque keeps references to earlier elements valid when one is appended, so each source still
  // points at its own data.
  const std::string& kept = a.data.emplace_back(std::move(data));
  zip_source_t* source = zip_source_buffer(a.zip, kept.data(), kept.size(), 0);
  if (source == nullptr) return Error::make("zip", std::string("zip: ") + zip_strerror(a.zip));
  const std::string stored(name);
  const zip_int64_t index = zip_file_add(a.zip, stored.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // A source that zip_file_add did not accept still belongs to the caller and is freed here.
    zip_source_free(source);
    const bool taken = zip_error_code_zip(zip_get_error(a.zip)) == ZIP_ER_EXISTS;
    return Error::make(taken ? "invalid" : "zip", (taken ? "name used twice in zip: " : "zip: ") +
                                                       (taken ? stored : std::string(zip_strerror(a.zip))));
  }
  const auto at = static_cast<zip_uint64_t>(index);
  const bool store = compression == Compression::Store;
  // Stored members get level 0; for DEFLATE the caller's level is passed through unchanged.
  if (zip_set_file_compression(a.zip, at, store ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                               store ? 0 : static_cast<zip_uint32_t>(level)) != 0) {
    return Error::make("zip", std::string("zip: ") + zip_strerror(a.zip));
  }
  // Plain files readable by everyone once unpacked, as archivers write them.
  zip_file_set_external_attributes(a.zip, at, 0, ZIP_OPSYS_UNIX, 0100644u << 16);
  return okResult();
}

Result<std::string> ZipWriter::finish() {
  Archive& a = *archive_;
  if (a.zip == nullptr) return Error::make("invalid", "zip already finished");
  // If zip_close fails, the handle stays set and the destructor discards the archive.
  if (zip_close(a.zip) != 0) {
    Error e = Error::make("zip", std::string("zip: ") + zip_strerror(a.zip));
    return e;
  }
  // zip_close freed the archive on success, so the handle is cleared, which also makes later add
  // and finish calls fail with "zip already finished"; the member data is released.
  a.zip = nullptr;
  a.data.clear();
  std::string out;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(a.output, &st) != 0 || zip_source_open(a.output) != 0) {
    return Error::make("zip", "zip: cannot read the written archive");
  }
  // The kept buffer source now holds the whole archive; it is read in one go, and a short read is
  // an error.
  out.resize(static_cast<std::size_t>(st.size));
  const zip_int64_t n = zip_source_read(a.output, out.data(), out.size());
  zip_source_close(a.output);
  if (n < 0 || static_cast<std::size_t>(n) != out.size()) return Error::make("zip", "zip: cannot read the written archive");
  return out;
}

}  // namespace vd::zip
