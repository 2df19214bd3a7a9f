#pragma once
// Values fixed when the host is built (see CMakeLists.txt for how a build sets them).
#include <cstdint>
#include <string>

namespace vd::ota {

// The host's own version; a bundle names the lowest host version it runs on.
const std::string& nativeVersion();
// When the built-in page was built (seconds since 1970); a downloaded bundle must be newer.
std::int64_t embeddedBuiltAt();
// The Ed25519 key that signs manifests, as 64 hexadecimal characters.
const std::string& updateSigningKey();
// The update service's origin followed by "/manifest.json".
std::string defaultManifestURL();

}  // namespace vd::ota
