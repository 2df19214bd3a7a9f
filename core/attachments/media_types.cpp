/*
 * Implements type sniffing from leading bytes, the mime-to-extension table, the normalising of
 * recording types, and the KB figure for size messages. These are standalone functions that share
 * nothing but constant tables.
 */
#include "core/attachments/media_types.h"

#include <array>
#include <cctype>
#include <cmath>

namespace vd::attachments {
namespace {

// Returns false when head is too short to hold the magic at offset at, so short input is never
// read past its end.
bool startsWith(std::span<const std::uint8_t> head, std::size_t at, std::string_view magic) {
  if (head.size() < at + magic.size()) return false;
  for (std::size_t i = 0; i < magic.size(); ++i) {
    if (head[at + i] != static_cast<std::uint8_t>(magic[i])) return false;
  }
  return true;
}

constexpr std::array<std::string_view, 4> kAudioTypes = {"audio/webm", "audio/ogg", "audio/mp4", "audio/mpeg"};

}  // namespace

std::optional<std::string> sniffType(std::span<const std::uint8_t> head) {
  // Fewer than kSniffMinBytes bytes recognise nothing, even when a shorter signature would already
  // match.
  if (head.size() < kSniffMinBytes) return std::nullopt;
  if (startsWith(head, 0, "\x1A\x45\xDF\xA3")) return "audio/webm";
  if (startsWith(head, 0, "OggS")) return "audio/ogg";
  // Checks four bytes at offset 4, so any file with that marker there is reported as audio/mp4.
  if (startsWith(head, 4, "ftyp")) return "audio/mp4";
  if (startsWith(head, 0, "ID3")) return "audio/mpeg";
  if (startsWith(head, 0, "\x89PNG")) return "image/png";
  if (startsWith(head, 0, "\xFF\xD8")) return "image/jpeg";
  if (startsWith(head, 0, "GIF")) return "image/gif";
  // Both the four bytes at offset 0 and the two bytes at offset 8 must match.
  if (startsWith(head, 0, "RIFF") && startsWith(head, 8, "WE")) return "image/webp";
  return std::nullopt;
}

std::string extensionFor(std::string_view mime) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kExtensions = {{
      {"image/png", ".png"},
      {"image/jpeg", ".jpg"},
      {"image/webp", ".webp"},
      {"image/gif", ".gif"},
      {"audio/webm", ".webm"},
      {"audio/ogg", ".ogg"},
      {"audio/mp4", ".m4a"},
      {"audio/mpeg", ".mp3"},
  }};
  for (const auto& [type, extension] : kExtensions) {
    if (type == mime) return std::string(extension);
  }
  return "";
}

Result<std::string> audioType(std::string_view given) {
  std::string_view type = given.substr(0, given.find(';'));
  const auto first = type.find_first_not_of(" \t\r\n");
  // Trims spaces, tabs and line breaks from both ends; text that is all whitespace becomes empty.
  type = first == std::string_view::npos ? std::string_view() : type.substr(first, type.find_last_not_of(" \t\r\n") - first + 1);
  std::string lower(type);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto known : kAudioTypes) {
    // For example, "Audio/WebM; codecs=opus" is cut to "Audio/WebM", lower-cased to audio/webm,
    // and accepted.
    if (known == lower) return lower;
  }
  return Error::make("invalid", "unsupported audio type " + (lower.empty() ? std::string("?") : lower));
}

std::string kilobytes(std::size_t bytes) {
  // Rounds to the nearest KB: 1536 bytes gives 2, 1000 gives 1 and 500 gives 0.
  return std::to_string(static_cast<long long>(std::llround(static_cast<double>(bytes) / 1024.0)));
}

}  // namespace vd::attachments
