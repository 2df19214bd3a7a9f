#pragma once
// Turning a picked, pasted, dropped or recorded file into what an attachment stores. Pictures are
// decoded (PNG, JPEG with its EXIF orientation applied, the first frame of a WebP), shrunk so the
// longer side is at most 2,048 pixels with an area-averaging filter, and encoded as WebP at
// quality 82 with their alpha; the given file stays when that would not make it smaller and no
// shrinking happened. GIF and SVG are kept as they are. Pure functions: run them on the worker
// pool, they take a while on camera photos.
#include "core/util/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vd::attachments {

inline constexpr int kMaxImageSide = 2048;
inline constexpr float kWebpQuality = 82.0f;

struct PreparedFile {
  std::string mime;
  std::vector<std::uint8_t> bytes;
  std::optional<int> width;
  std::optional<int> height;
};

// Errors (code "invalid"): "not an image" (the type does not start with "image/"), "image is too
// large to open" (over 64 MiB or 100 megapixels, refused before decoding), "unreadable image"
// (not a picture, damaged or cut short; the bytes decide the format, not the given type),
// "Image too large after compression (<KB> KB)".
Result<PreparedFile> prepareImage(const std::string& givenType, std::vector<std::uint8_t> bytes);

// "unsupported audio type <type>", "Recording too large (<KB> KB)". With the length the recorder
// ran (`recordedMs` above 0), a WebM recording gets it written in as its Duration first, so
// players can show the length and seek (vd::notes::repairWebmDuration; a file it cannot repair
// is kept as it is).
Result<PreparedFile> prepareAudio(const std::string& givenType, std::vector<std::uint8_t> bytes, double recordedMs = 0);

// A decoded picture, 4 bytes per pixel (RGBA, not premultiplied), rows top to bottom.
struct Rgba {
  int width = 0;
  int height = 0;
  bool hasAlpha = false;
  std::vector<std::uint8_t> pixels;
};

// The decoders and the filter on their own, for tests and benchmarks. With `fitSide`, a JPEG may
// decode at a reduced size whose longer side is still at least fitSide (it is shrunk to that
// anyway, and decoding less is much quicker). JPEG orientation is applied.
Result<Rgba> decodeImage(const std::vector<std::uint8_t>& bytes, int fitSide = 0);
Rgba resizeAreaAverage(const Rgba& source, int width, int height);

}  // namespace vd::attachments
