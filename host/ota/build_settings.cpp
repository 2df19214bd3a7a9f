/*
 * Returns the values compiled into the host; the version and key strings are built once, on the
 * first call, and returned by reference afterwards.
 */
#include "host/ota/build_settings.h"

namespace vd::ota {

const std::string& nativeVersion() {
  static const std::string version = VERDALIS_NATIVE_VERSION;
  return version;
}

std::int64_t embeddedBuiltAt() { return VERDALIS_OTA_EMBEDDED_BUILT_AT; }

const std::string& updateSigningKey() {
  static const std::string key = VERDALIS_OTA_PUBLIC_KEY;
  return key;
}

std::string defaultManifestURL() { return std::string(VERDALIS_OTA_ORIGIN) + "/manifest.json"; }

}  // namespace vd::ota
