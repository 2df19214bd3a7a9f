#pragma once
// Downloading, checking and unpacking one bundle into the update root.
#include "core/util/result.h"
#include "host/ota/manifest.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>

namespace vd::ota {

// Largest bundle archive accepted (40 MiB).
inline constexpr std::uint64_t kMaxArchive = 40ull * 1024 * 1024;

// Streams the archive to a temporary file while hashing it, checks the digest against the
// (verified) manifest, unpacks it into a temporary folder, moves that folder to root/<version>
// and writes root/<version>.meta.json. Temporary files and folders never outlive the call; on
// failure the caller removes the version's folder and meta record. A set cancel flag aborts the
// download.
Result<void> installBundle(const std::filesystem::path& root, const OtaManifest& manifest,
                           const std::atomic<bool>* cancel = nullptr,
                           std::chrono::milliseconds timeout = std::chrono::seconds(120));

// The meta record kept beside the bundle folder of version.
std::filesystem::path metaPath(const std::filesystem::path& root, const std::string& version);

}  // namespace vd::ota
