#pragma once
// What kind of file an attachment holds: recognising types from their first bytes, the audio
// types a voice note may have, the extension of a saved copy, and the size limits.
#include "core/util/result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vd::attachments {

// The largest attachment accepted (after compression for pictures).
inline constexpr std::size_t kMaxAttachmentBytes = 10'485'760;
// Pictures larger than these are refused before anything is decoded.
inline constexpr std::size_t kMaxInputBytes = 64u << 20;
inline constexpr std::uint64_t kMaxInputPixels = 100'000'000;
// Sniffing needs this many leading bytes; fewer recognise nothing.
inline constexpr std::size_t kSniffMinBytes = 12;
inline constexpr std::size_t kSniffBytes = 16;

inline constexpr std::string_view kSealedMime = "application/octet-stream";

// The type the first bytes announce (audio/webm, audio/ogg, audio/mp4, audio/mpeg, image/png,
// image/jpeg, image/gif, image/webp), or nothing.
std::optional<std::string> sniffType(std::span<const std::uint8_t> head);

// ".png", ".jpg", ".webp", ".gif", ".webm", ".ogg", ".m4a", ".mp3"; "" for other types.
std::string extensionFor(std::string_view mime);

// A recording's type as stored: cut at the first ";", trimmed and lower-cased. Fails with
// "unsupported audio type <type>" ("?" for none) unless it is one of the four audio types.
Result<std::string> audioType(std::string_view given);

// "<size in KB, rounded>" as the size messages show it.
std::string kilobytes(std::size_t bytes);

}  // namespace vd::attachments
