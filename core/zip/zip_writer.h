#pragma once
// Writing ZIP archives in memory: members in the order added, names flagged as UTF-8, each
// DEFLATE-compressed (level 6 unless asked otherwise) or stored, ZIP64 where sizes need it.
#include "core/util/result.h"

#include <deque>
#include <memory>
#include <string>
#include <string_view>

namespace vd::zip {

enum class Compression { Deflate, Store };

class ZipWriter {
 public:
  static Result<ZipWriter> create();
  ~ZipWriter();
  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;

  // The data is kept until finish. A name used twice fails with "invalid".
  Result<void> add(std::string_view name, std::string data, Compression compression = Compression::Deflate,
                   int level = 6);
  // The archive; the writer is spent afterwards.
  Result<std::string> finish();

 private:
  struct Archive;
  explicit ZipWriter(std::unique_ptr<Archive> archive);
  std::unique_ptr<Archive> archive_;
};

}  // namespace vd::zip
