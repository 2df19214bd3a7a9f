// Recognising files by their first bytes, voice-note types and saved-copy extensions.
#include "core/attachments/media_types.h"

#include <gtest/gtest.h>

namespace vd::attachments {
namespace {

// Pads start with zero bytes up to size, or cuts it to size. A plain string literal stops at its
// first NUL, so cases with embedded zero bytes pass a string_view with an explicit length.
std::vector<std::uint8_t> head(std::string_view start, std::size_t size = 16) {
  std::vector<std::uint8_t> bytes(size, 0);
  for (std::size_t i = 0; i < start.size() && i < size; ++i) bytes[i] = static_cast<std::uint8_t>(start[i]);
  return bytes;
}

TEST(MediaTypes, SniffsTheFirstBytes) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> type;
  };
  // RIFF alone is not enough: only the WEBP form is recognised. An 11-byte PNG header is below the
  // 12-byte minimum, and an empty buffer recognises nothing.
  const std::vector<Case> cases = {
      {head("\x1A\x45\xDF\xA3"), "audio/webm"},
      {head("OggS"), "audio/ogg"},
      {head(std::string_view("\0\0\0\x20" "ftypM4A ", 12)), "audio/mp4"},
      {head("ID3\x04"), "audio/mpeg"},
      {head("\x89PNG\r\n\x1A\n"), "image/png"},
      {head("\xFF\xD8\xFF\xE0"), "image/jpeg"},
      {head("GIF89a"), "image/gif"},
      {head(std::string_view("RIFF\x10\0\0\0WEBPVP8 ", 16)), "image/webp"},
      {head(std::string_view("RIFF\x10\0\0\0AVI LIST", 16)), std::nullopt},
      {head("\x89PNG\r\n\x1A\n", 11), std::nullopt},  // fewer than 12 bytes recognise nothing
      {head("<svg xmlns="), std::nullopt},
      {{}, std::nullopt},
  };
  // Each failure reports its case index.
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(sniffType(cases[i].bytes), cases[i].type) << "case " << i;
}

// audioType trims the input, ignores case and drops parameters after ';'. A type that ends up
// empty is reported as "?".
TEST(MediaTypes, AudioTypesAndTheirMessages) {
  struct Case {
    const char* given;
    const char* stored;  // nullptr: refused with `error`
    const char* error;
  };
  const std::vector<Case> cases = {
      {"audio/webm;codecs=opus", "audio/webm", nullptr},
      {"  Audio/OGG ; codecs=vorbis", "audio/ogg", nullptr},
      {"audio/mp4", "audio/mp4", nullptr},
      {"audio/mpeg", "audio/mpeg", nullptr},
      {"audio/wav", nullptr, "unsupported audio type audio/wav"},
      {"", nullptr, "unsupported audio type ?"},
      {" ;codecs=opus", nullptr, "unsupported audio type ?"},
  };
  for (const auto& c : cases) {
    auto type = audioType(c.given);
    if (c.stored) {
      ASSERT_TRUE(type.ok()) << c.given;
      EXPECT_EQ(*type, c.stored);
    } else {
      ASSERT_FALSE(type.ok()) << c.given;
      EXPECT_EQ(type.error().message, c.error);
    }
  }
}

// extensionFor matches case-sensitively, so "IMAGE/PNG" gets no extension, just like types that
// have no saved-copy form.
TEST(MediaTypes, ExtensionsOfSavedCopies) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"image/png", ".png"},  {"image/jpeg", ".jpg"}, {"image/webp", ".webp"}, {"image/gif", ".gif"},
      {"audio/webm", ".webm"}, {"audio/ogg", ".ogg"}, {"audio/mp4", ".m4a"},  {"audio/mpeg", ".mp3"},
      {"image/svg+xml", ""},  {"application/octet-stream", ""}, {"IMAGE/PNG", ""},
  };
  for (const auto& [mime, extension] : cases) EXPECT_EQ(extensionFor(mime), extension) << mime;
  // 1536 bytes is 1.5 KB and is shown as 2; 11,534,336 bytes is exactly 11264 KB.
  EXPECT_EQ(kilobytes(1536), "2");
  EXPECT_EQ(kilobytes(11'534'336), "11264");
}

}  // namespace
}  // namespace vd::attachments
