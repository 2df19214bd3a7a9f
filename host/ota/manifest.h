#pragma once
// The update manifest: what the service announces, how its signature is checked, and the
// meta record kept beside each unpacked bundle (the same shape, without url and signature).
#include "core/util/result.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace vd::ota {

struct OtaManifest {
  std::string version;           // "version"
  std::string minNativeVersion;  // "minNativeVersion"
  std::string url;               // "url": where the bundle archive is downloaded from
  std::string sha256;            // "sha256": of the archive, 64 hexadecimal digits
  std::string signature;         // "signature": Ed25519, standard base64 of 64 bytes
  std::int64_t builtAt = 0;      // "builtAt": seconds since 1970; left out of JSON when 0
};

// Decodes manifest JSON. Unknown keys are ignored, a null value leaves the field empty, and a
// value of the wrong type is an error. Survives any input.
Result<OtaManifest> parseManifest(std::string_view text);
// JSON with two-space indentation, keys in the order above.
std::string manifestJson(const OtaManifest& manifest);

// The exact bytes that are signed: a versioned header line and one line per field.
std::string manifestPayload(const OtaManifest& manifest);

// https anywhere; http only on a loopback host, for local testing.
Result<void> checkDownloadURL(std::string_view url);

// Checks the fields and the signature against publicKeyHex (64 hexadecimal characters).
Result<void> verifyManifest(const OtaManifest& manifest, std::string_view publicKeyHex);

// Largest manifest read (64 KiB); a longer body is cut and then fails to parse.
inline constexpr std::size_t kMaxManifest = 64 * 1024;

// GETs the manifest at url (30 seconds for the whole exchange), decodes and verifies it.
Result<OtaManifest> fetchManifest(const std::string& url, std::string_view publicKeyHex,
                                  const std::atomic<bool>* cancel = nullptr);

}  // namespace vd::ota
