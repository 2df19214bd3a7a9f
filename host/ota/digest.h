#pragma once
// SHA-256 fed in pieces, so archives are hashed while they stream and never held whole.
#include "core/util/result.h"

#include <filesystem>
#include <memory>
#include <string>

namespace vd::ota {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* data, std::size_t size);
  // Lower-case hexadecimal of the digest; the object is spent afterwards.
  std::string finishHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest of a file's contents, read in chunks.
Result<std::string> sha256FileHex(const std::filesystem::path& file);

}  // namespace vd::ota
