// Preparing pictures and recordings. Fixtures are made by ImageMagick when the test runs; what we
// produce is decoded by libwebp's own dwebp and compared with ImageMagick's resize of the input.
#include "core/attachments/media_types.h"
#include "core/attachments/prepare.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

namespace vd::attachments {
namespace {
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Absolute paths to ImageMagick and to libwebp's decoder, which the tests start as child
// processes.
constexpr const char* kConvert = "/usr/bin/convert";
constexpr const char* kDwebp = "/usr/bin/dwebp";

// Waits up to 120 seconds. A timeout (no status) and a nonzero exit both fail, and the message
// shows the last argument, usually the output file.
void run(const char* program, const std::vector<std::string>& args) {
  auto child = test::Subprocess::start(program, args);
  const auto status = child.wait(std::chrono::seconds(120));
  ASSERT_TRUE(status.has_value() && *status == 0) << program << " " << (args.empty() ? "" : args.back());
}

// Reads the whole file as bytes; a missing file gives an empty vector.
Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A PAM file as RGBA.
struct Pixels {
  int width = 0;
  int height = 0;
  Bytes rgba;
};

// Looks for the header only in the first 512 bytes. Tokens are read as key/value pairs and only
// WIDTH, HEIGHT and DEPTH are used, so other header lines are read past. Each sample is taken as
// one byte.
Pixels readPam(const fs::path& path) {
  const Bytes file = readFile(path);
  std::string header(file.begin(), file.begin() + std::min<std::size_t>(file.size(), 512));
  const auto end = header.find("ENDHDR\n");
  EXPECT_NE(end, std::string::npos) << path;
  std::istringstream lines(header.substr(0, end));
  Pixels out;
  int depth = 0;
  for (std::string key; lines >> key;) {
    if (key == "WIDTH") lines >> out.width;
    if (key == "HEIGHT") lines >> out.height;
    if (key == "DEPTH") lines >> depth;
  }
  // Pixel data starts right after "ENDHDR\n", which is 7 bytes long.
  const std::uint8_t* data = file.data() + end + 7;
  out.rgba.resize(std::size_t(out.width) * out.height * 4);
  for (std::size_t i = 0; i < std::size_t(out.width) * out.height; ++i) {
    const std::uint8_t* p = data + i * depth;
    // Depth 1 is grey, 2 is grey+alpha, 3 is RGB and 4 is RGBA. For example, a depth-2 pixel (80,
    // 200) becomes (80, 80, 80, 200); without an alpha sample, alpha is 255.
    const bool grey = depth <= 2;
    out.rgba[i * 4] = p[0];
    out.rgba[i * 4 + 1] = grey ? p[0] : p[1];
    out.rgba[i * 4 + 2] = grey ? p[0] : p[2];
    out.rgba[i * 4 + 3] = depth == 2 ? p[1] : depth == 4 ? p[3] : 255;
  }
  return out;
}

// Peak signal-to-noise ratio over colour weighted by alpha, and alpha.
double psnr(const Pixels& a, const Pixels& b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  // Unequal sizes score 0, which is below every minPsnr; the EXPECTs above have already reported
  // the mismatch.
  if (a.rgba.size() != b.rgba.size()) return 0;
  double squared = 0;
  for (std::size_t i = 0; i < a.rgba.size(); i += 4) {
    for (int c = 0; c < 4; ++c) {
      // Each colour sample is multiplied by its own pixel's alpha, so colour under full
      // transparency never counts. Alpha itself is compared at weight 255.
      const double wa = c == 3 ? 255 : a.rgba[i + 3];
      const double wb = c == 3 ? 255 : b.rgba[i + 3];
      const double d = a.rgba[i + c] * wa / 255 - b.rgba[i + c] * wb / 255;
      squared += d * d;
    }
  }
  // The mean runs over every sample, four per pixel. For example, an mse of 1 gives
  // 10·log10(65025) ≈ 48.1 dB; identical images return 99 so there is no division by zero.
  const double mse = squared / double(a.rgba.size());
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

struct Fixture {
  const char* what;
  std::vector<std::string> make;  // ImageMagick arguments; the output file name is appended
  const char* file;               // the fixture's name (its extension tells ImageMagick the format)
  const char* givenType;
  const char* mime;               // expected stored type
  std::optional<int> width;
  std::optional<int> height;
  bool keptAsGiven;               // the stored bytes are the input's
  double minPsnr;                 // 0: no comparison
  int orientation = 0;            // an EXIF orientation to give the JPEG
};

// The JPEG with an EXIF segment saying how the camera was held, as cameras write it.
Bytes withOrientation(const Bytes& jpeg, int orientation) {
  // In this APP1 segment, the length 0x22 = 34 covers the two length bytes, "Exif\0\0" (6), the
  // TIFF header (8), the entry count (2), one 12-byte entry and the 4-byte next-IFD offset. The
  // orientation sits in the entry's first value byte, little-endian.
  const Bytes exif = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0,
                      'I', 'I', 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00,           // little-endian TIFF, IFD at 8
                      0x01, 0x00,                                             // one entry
                      0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,         // orientation, SHORT, 1
                      static_cast<std::uint8_t>(orientation), 0x00, 0x00, 0x00,
                      0x00, 0x00, 0x00, 0x00};                                // no next IFD
  // The segment goes right after the two-byte SOI marker, before the rest of the JPEG.
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), exif.begin(), exif.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

TEST(PrepareImage, FixturesFromImageMagick) {
  // The expected sizes fit a 2048-pixel cap on the longer side: 4000x3000 scales by 0.512 to
  // 2048x1536, and 3000x1000 scales to 2048x682.67, stored as 683. Orientation 6 turns 400x300
  // into 300x400. The line-art PNG and the GIF are kept byte for byte. The last fixture is
  // declared image/jpeg but holds a PNG, and it is still read.
  const std::vector<Fixture> fixtures = {
      {"camera photo", {"-seed", "7", "-size", "1000x750", "plasma:fractal", "-resize", "4000x3000!", "-quality", "90"},
       "photo.jpg", "image/jpeg", "image/webp", 2048, 1536, false, 35},
      {"EXIF orientation 6", {"-seed", "3", "-size", "400x300", "plasma:fractal", "-quality", "98"},
       "turned.jpg", "image/jpeg", "image/webp", 300, 400, false, 32, 6},
      {"PNG whose WebP is larger", {"-size", "500x400", "pattern:checkerboard", "-type", "bilevel"},
       "lineart.png", "image/png", "image/png", 500, 400, true, 0},
      {"animated GIF", {"-size", "40x30", "xc:red", "xc:blue", "-loop", "0"},
       "anim.gif", "image/gif", "image/gif", std::nullopt, std::nullopt, true, 0},
      {"grey with alpha", {"-size", "300x200", "gradient:black-white", "(", "-size", "300x200", "gradient:white-black", ")",
                           "-alpha", "off", "-compose", "CopyOpacity", "-composite", "-define", "png:color-type=4"},
       "greyalpha.png", "image/png", "image/webp", 300, 200, false, 32},
      {"16-bit PNG", {"-seed", "5", "-size", "300x200", "plasma:fractal", "-depth", "16", "-define", "png:bit-depth=16"},
       "deep.png", "image/png", "image/webp", 300, 200, false, 32},
      {"interlaced PNG wider than the limit", {"-seed", "6", "-size", "3000x1000", "plasma:fractal", "-interlace", "PNG"},
       "interlaced.png", "image/png", "image/webp", 2048, 683, false, 32},
      {"CMYK JPEG", {"-seed", "9", "-size", "600x400", "plasma:fractal", "-colorspace", "CMYK", "-quality", "95"},
       "cmyk.jpg", "image/jpeg", "image/webp", 600, 400, false, 28},
      {"a PNG sent as a JPEG", {"-seed", "2", "-size", "200x100", "plasma:fractal"},
       "named-wrong.png", "image/jpeg", "image/webp", 200, 100, false, 30},
  };
  test::TempDir dir;
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.what);
    const fs::path input = dir / f.file;
    std::vector<std::string> args = f.make;
    args.push_back(input.string());
    run(kConvert, args);
    // The EXIF segment is added after ImageMagick writes the file, so the JPEG carries its
    // orientation the way a camera's file would.
    if (f.orientation) writeFile(input, withOrientation(readFile(input), f.orientation));
    const Bytes given = readFile(input);

    auto prepared = prepareImage(f.givenType, given);
    ASSERT_TRUE(prepared.ok()) << prepared.error().message;
    EXPECT_EQ(prepared->mime, f.mime);
    EXPECT_EQ(prepared->width, f.width);
    EXPECT_EQ(prepared->height, f.height);
    // This compares the whole byte vectors, so keptAsGiven means an exact copy, not just the same
    // type.
    EXPECT_EQ(prepared->bytes == given, f.keptAsGiven);
    // Fixtures with minPsnr 0 skip the pixel comparison. Continuing here also means *f.width is
    // never read for the GIF, whose width is nullopt.
    if (f.minPsnr == 0) continue;

    // The prepared bytes are decoded by dwebp, not by the code under test, into a PAM file for
    // readPam.
    const fs::path ours = dir / (std::string(f.file) + ".webp");
    writeFile(ours, prepared->bytes);
    run(kDwebp, {"-quiet", "-pam", ours.string(), "-o", (dir / "ours.pam").string()});
    // The '!' makes ImageMagick resize to exactly this size, ignoring aspect ratio, so the
    // reference matches the expected dimensions pixel for pixel.
    const std::string size = std::to_string(*f.width) + "x" + std::to_string(*f.height) + "!";
    // The reference applies the EXIF rotation, converts CMYK to sRGB and writes 8-bit samples,
    // which is the one-byte-per-sample form readPam expects.
    run(kConvert, {input.string(), "-auto-orient", "-colorspace", "sRGB", "-resize", size, "-depth", "8",
                   (dir / "reference.pam").string()});
    const Pixels decoded = readPam(dir / "ours.pam");
    EXPECT_EQ(decoded.width, *f.width);
    EXPECT_EQ(decoded.height, *f.height);
    EXPECT_GE(psnr(decoded, readPam(dir / "reference.pam")), f.minPsnr);
  }
}

// Bitwise CRC-32 with the reflected polynomial 0xEDB88320, as PNG chunks use. 0u - (crc & 1u) is
// all ones when the low bit is set and zero otherwise, so the polynomial is XORed in without a
// branch.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Writes a PNG chunk: the big-endian length of data only, then type and data, then a big-endian
// CRC over type and data but not the length.
void appendChunk(Bytes& png, const char* type, const Bytes& data) {
  for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<std::uint8_t>(data.size() >> s));
  Bytes chunk(type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  const std::uint32_t crc = crc32(chunk.data(), chunk.size());
  png.insert(png.end(), chunk.begin(), chunk.end());
  for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<std::uint8_t>(crc >> s));
}

// A PNG announcing width x height whose pixel data is a stub: only its header can be read.
Bytes pngHeaderOnly(std::uint32_t width, std::uint32_t height) {
  // The 8-byte PNG signature.
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  for (const std::uint32_t v : {width, height}) {
    for (int s = 24; s >= 0; s -= 8) header.push_back(static_cast<std::uint8_t>(v >> s));
  }
  // The last five IHDR bytes: bit depth 8, colour type 6 (RGBA), then compression, filter and
  // interlace all 0.
  header.insert(header.end(), {8, 6, 0, 0, 0});
  appendChunk(png, "IHDR", header);
  // IDAT holds only a two-byte zlib header, so the 120-megapixel case below passes only if the
  // size from IHDR is refused before any pixel data is decoded.
  appendChunk(png, "IDAT", {0x78, 0x9C});
  appendChunk(png, "IEND", {});
  return png;
}

TEST(PrepareImage, BadInputGetsAClearError) {
  test::TempDir dir;
  run(kConvert, {"-seed", "1", "-size", "300x200", "plasma:fractal", (dir / "a.jpg").string()});
  run(kConvert, {"-seed", "1", "-size", "300x200", "plasma:fractal", (dir / "a.png").string()});
  run(kConvert, {"-seed", "1", "-size", "300x200", "plasma:fractal", (dir / "a.webp").string()});
  // Keeps the first half of the bytes, cutting the file off in the middle of its data.
  const auto half = [](Bytes bytes) {
    bytes.resize(bytes.size() / 2);
    return bytes;
  };
  // One byte over kMaxInputBytes, starting with the PNG signature's first byte; it expects the
  // same message as the 120-megapixel header.
  Bytes huge(kMaxInputBytes + 1, 0);
  huge[0] = 0x89;
  // A GIF is kept as given, so all 11,534,336 bytes (11264 KB) are still there after preparing;
  // the message reports that kept size.
  Bytes bigGif(11'534'336, 0);
  std::copy_n("GIF89a", 6, bigGif.begin());

  struct Case {
    const char* what;
    std::string type;
    Bytes bytes;
    std::string error;
  };
  // Messages are compared exactly. A declared image type is not enough: bytes that are text, audio
  // or truncated give "unreadable image".
  const std::vector<Case> cases = {
      {"not an image type", "text/plain", readFile(dir / "a.png"), "not an image"},
      {"text sent as a picture", "image/png", Bytes(100, 'x'), "unreadable image"},
      {"audio sent as a picture", "image/png", {'O', 'g', 'g', 'S', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "unreadable image"},
      {"truncated JPEG", "image/jpeg", half(readFile(dir / "a.jpg")), "unreadable image"},
      {"truncated PNG", "image/png", half(readFile(dir / "a.png")), "unreadable image"},
      {"truncated WebP", "image/webp", half(readFile(dir / "a.webp")), "unreadable image"},
      {"a GIF that is not one", "image/gif", Bytes(100, 'x'), "unreadable image"},
      {"120 megapixels", "image/png", pngHeaderOnly(20000, 6000), "image is too large to open"},
      {"over 64 MiB", "image/png", huge, "image is too large to open"},
      {"kept file over 10 MB", "image/gif", bigGif, "Image too large after compression (11264 KB)"},
  };
  for (const auto& c : cases) {
    auto prepared = prepareImage(c.type, c.bytes);
    ASSERT_FALSE(prepared.ok()) << c.what;
    EXPECT_EQ(prepared.error().message, c.error) << c.what;
  }
}

// Damaged pictures of every kind: whatever the bytes, the answer is a prepared file or an error.
TEST(PrepareImage, SurvivesMutatedPictures) {
  test::TempDir dir;
  const std::vector<std::pair<std::string, std::vector<std::string>>> seeds = {
      {"seed.jpg", {"-seed", "1", "-size", "64x48", "plasma:fractal", "-interlace", "JPEG"}},
      {"seed.png", {"-seed", "1", "-size", "64x48", "plasma:fractal", "-alpha", "set", "-interlace", "PNG"}},
      {"seed.webp", {"-seed", "1", "-size", "64x48", "plasma:fractal"}},
  };
  // The fixed seed makes every run apply the same mutations, so a failure can be reproduced.
  std::mt19937 random(424242);
  int prepared = 0;
  for (const auto& [name, make] : seeds) {
    std::vector<std::string> args = make;
    args.push_back((dir / name).string());
    run(kConvert, args);
    const Bytes made = readFile(dir / name);
    // The JPEG seed also carries orientation 8, so the EXIF handling is mutated as well.
    const Bytes seed = name == "seed.jpg" ? withOrientation(made, 8) : made;
    // Each unmutated seed must prepare, even when declared image/png, before any damage is
    // applied.
    ASSERT_TRUE(prepareImage("image/png", seed).ok()) << name;
    for (int round = 0; round < 150; ++round) {
      Bytes bytes = seed;
      const int edits = 1 + static_cast<int>(random() % 8);
      for (int e = 0; e < edits; ++e) {
        // Truncation always keeps at least one byte, so bytes.size() never reaches zero and this
        // modulo is always defined.
        const std::size_t at = random() % bytes.size();
        // Three kinds of edit: overwrite the byte at that point, cut the file there, or insert a
        // random byte there.
        switch (random() % 3) {
          case 0: bytes[at] = static_cast<std::uint8_t>(random()); break;
          case 1: bytes.resize(std::max<std::size_t>(1, at)); break;
          default: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(random())); break;
        }
      }
      // Every mutant is declared image/jpeg, whatever it holds. The only requirement is non-empty
      // bytes on success or a non-empty message on failure.
      auto result = prepareImage("image/jpeg", std::move(bytes));
      if (result.ok()) {
        ++prepared;
        EXPECT_FALSE(result->bytes.empty());
      } else {
        EXPECT_FALSE(result.error().message.empty());
      }
    }
  }
  // At least one of the 450 mutants (3 seeds × 150 rounds) must still prepare.
  EXPECT_GT(prepared, 0) << "some light damage still decodes";
}

TEST(PrepareAudio, TypesAndSize) {
  auto ok = prepareAudio("audio/webm;codecs=opus", Bytes(1000, 1));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->mime, "audio/webm");
  EXPECT_FALSE(ok->width.has_value());
  // A non-audio type is refused with its name in the message.
  EXPECT_EQ(prepareAudio("video/mp4", Bytes(10, 1)).error().message, "unsupported audio type video/mp4");
  // Exactly kMaxAttachmentBytes passes and one byte more fails, so the limit is inclusive.
  EXPECT_EQ(prepareAudio("audio/ogg", Bytes(kMaxAttachmentBytes + 1, 1)).error().message, "Recording too large (10240 KB)");
  EXPECT_TRUE(prepareAudio("audio/ogg", Bytes(kMaxAttachmentBytes, 1)).ok());
}

// A recording made in the page arrives with how long it ran: a WebM one is stored with that
// Duration written in; other types, and picked files (no length), are stored as given.
TEST(PrepareAudio, RecordedWebmGetsItsDuration) {
  // A recording made by a browser's recorder, read from the source tree.
  const Bytes recorded = readFile(fs::path(VERDALIS_SOURCE_DIR) / "tests/core/notes/data/recorder-chromium.webm");
  // In EBML (Matroska/WebM), 0x44 0x89 is the Duration element ID and 0x88 is a one-byte size of
  // 8, so finding these three bytes means a Duration was written.
  const Bytes durationHeader = {0x44, 0x89, 0x88};
  const auto has = [&](const Bytes& b) { return std::search(b.begin(), b.end(), durationHeader.begin(), durationHeader.end()) != b.end(); };

  auto repaired = prepareAudio("audio/webm;codecs=opus", recorded, 1720);
  ASSERT_TRUE(repaired.ok());
  EXPECT_TRUE(has(repaired->bytes));
  // The 11-byte Duration (3 header bytes plus an 8-byte value) plus 7 more bytes from widening
  // Info's size field from 1 to 8 bytes gives 18.
  EXPECT_EQ(repaired->bytes.size(), recorded.size() + 18);  // the Duration (11 bytes), and Info's size field grown from 1 to 8
  // A duration of 0, or a type other than WebM, leaves the bytes exactly as given.
  EXPECT_EQ(prepareAudio("audio/webm", recorded, 0)->bytes, recorded);
  EXPECT_EQ(prepareAudio("audio/ogg", recorded, 1720)->bytes, recorded);
}

}  // namespace
}  // namespace vd::attachments
