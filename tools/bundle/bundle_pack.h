#pragma once
// Packing the built page (ui/dist) as a bundle archive and writing its signed manifest.
#include "host/ota/manifest.h"
#include "tools/bundle/signing_key.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace vd::bundle {

struct PackOptions {
  std::filesystem::path dist;  // the built page; its top level holds index.html
  std::string version;         // "1.4.2"
  std::string minNativeVersion = "0.1.0";
  std::string baseUrl;         // where the archive will be published, without the file name
  std::int64_t builtAt = 0;    // seconds since 1970
  std::filesystem::path out;   // receives the archive and manifest.json
};

// Writes <out>/verdalis-ui-<version>.zip and <out>/manifest.json (signed with key, checked
// against the key's public half before it is written). Refuses anything the host would refuse.
Result<ota::OtaManifest> packBundle(const PackOptions& options, const SigningKey& key);

}  // namespace vd::bundle
