/*
 * Turns an uploaded picture or recording into the bytes to be stored. A picture's type is sniffed
 * from its bytes, then PNG, JPEG or WebP is decoded to RGBA, with JPEG turned upright from its
 * EXIF orientation. The picture is shrunk by area averaging so its longer side fits kMaxImageSide,
 * then re-encoded as WebP, unless the original is no larger and needed no shrinking. GIF and SVG
 * pass through unchanged, checked only for size. A recording gets a checked type, and a WebM with
 * a known duration gets its Duration repaired before the size limit applies.
 */
#include "core/attachments/prepare.h"

#include "core/attachments/media_types.h"
#include "core/notes/webm_duration.h"

#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <jerror.h>

namespace vd::attachments {
namespace {

using ByteVec = std::vector<std::uint8_t>;

Error invalid(std::string text) { return Error::make("invalid", std::move(text)); }
Error unreadable() { return invalid("unreadable image"); }
Error tooManyPixels() { return invalid("image is too large to open"); }

// Multiplies in 64 bits, so two 32-bit sides cannot overflow; 20000 × 6000 is 120 million pixels
// and is refused.
bool tooLarge(std::uint64_t width, std::uint64_t height) { return width * height > kMaxInputPixels; }

// ---- PNG ----------------------------------------------------------------------------------

Result<Rgba> decodePng(const ByteVec& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return unreadable();
  if (tooLarge(image.width, image.height)) {
    png_image_free(&image);
    return tooManyPixels();
  }
  Rgba out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  // Palette transparency counts as alpha too.
  out.hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  // Asking for RGBA makes libpng expand palette, grey and 16-bit images to four 8-bit channels, so
  // the buffer below holds width × height × 4 bytes.
  image.format = PNG_FORMAT_RGBA;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows; on failure the image struct is freed before
  // returning.
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return unreadable();
  }
  return out;
}

// ---- JPEG ---------------------------------------------------------------------------------

// The size a picture has as shown, also when it was decoded at a reduced size.
struct FullSize {
  int width = 0;
  int height = 0;
};

struct JpegErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// Replaces libjpeg's default error exit, which ends the process, with a jump back to the setjmp in
// readJpeg. The cast works because mgr is the first member of JpegErrors.
[[noreturn]] void jpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }
// libjpeg only warns about a file cut short and draws the rest grey; a picture that lost its end
// is refused instead of stored half grey.
void jpegWarning(j_common_ptr info, int level) {
  // Other warnings and trace messages are neither printed nor fatal.
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) jpegFail(info);
}

// The EXIF orientation (1 to 8) of an APP1 marker, or 1.
int exifOrientation(const jpeg_saved_marker_ptr markers) {
  for (jpeg_saved_marker_ptr m = markers; m; m = m->next) {
    // Only APP1 markers that start with Exif and two zero bytes qualify, with at least 14 bytes:
    // those 6 plus the 8-byte TIFF header read below.
    if (m->marker != JPEG_APP0 + 1 || m->data_length < 14 || std::memcmp(m->data, "Exif\0\0", 6) != 0) continue;
    const std::uint8_t* tiff = m->data + 6;
    const std::size_t size = m->data_length - 6;
    // The TIFF header's byte order, II for little-endian or MM for big-endian, decides how u16 and
    // u32 assemble numbers.
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) continue;
    const auto u16 = [&](std::size_t at) -> unsigned {
      return little ? tiff[at] | (tiff[at + 1] << 8) : (tiff[at] << 8) | tiff[at + 1];
    };
    const auto u32 = [&](std::size_t at) -> std::uint32_t {
      return little ? tiff[at] | (tiff[at + 1] << 8) | (tiff[at + 2] << 16) | (std::uint32_t(tiff[at + 3]) << 24)
                    : (std::uint32_t(tiff[at]) << 24) | (tiff[at + 1] << 16) | (tiff[at + 2] << 8) | tiff[at + 3];
    };
    // The first IFD offset is relative to the TIFF header and must leave room for the 2-byte entry
    // count.
    const std::uint32_t ifd = u32(4);
    if (ifd > size || size - ifd < 2) continue;
    const unsigned entries = u16(ifd);
    for (unsigned i = 0; i < entries; ++i) {
      // IFD entries are 12 bytes each, following the count. An entry that would run past the
      // marker ends the search. Tag 0x0112 is the orientation, whose short value sits 8 bytes into
      // the entry.
      const std::size_t at = ifd + 2 + std::size_t(i) * 12;
      if (at + 12 > size) break;
      if (u16(at) == 0x0112) {
        const unsigned value = u16(at + 8);
        // Values outside 1 to 8 count as 1, which means no turning.
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
      }
    }
  }
  return 1;
}

// Everything libjpeg may jump out of lives in plain C objects the caller owns; `out` is sized
// before any jump can happen past it.
bool readJpeg(jpeg_decompress_struct* info, const ByteVec& bytes, int fitSide, Rgba* out, ByteVec* row,
              int* orientation, bool* tooBig, FullSize* full) {
  JpegErrors errors;
  info->err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = jpegFail;
  errors.mgr.emit_message = jpegWarning;
  // A libjpeg error or a truncated file jumps back here and readJpeg returns false; the caller
  // destroys info in every case.
  if (setjmp(errors.jump)) return false;
  jpeg_create_decompress(info);
  jpeg_mem_src(info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  // Keeps APP1 markers whole, up to 0xFFFF bytes, so the EXIF orientation can be read after the
  // header.
  jpeg_save_markers(info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(info, TRUE);
  // The pixel limit is checked on the header's size, before any pixel memory is allocated.
  if (tooLarge(info->image_width, info->image_height)) {
    *tooBig = true;
    return false;
  }
  *orientation = exifOrientation(info->marker_list);
  // Orientations 5 to 8 turn the picture by 90 degrees, so the shown width is the stored height.
  full->width = static_cast<int>(*orientation >= 5 ? info->image_height : info->image_width);
  full->height = static_cast<int>(*orientation >= 5 ? info->image_width : info->image_height);
  const bool cmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
  // CMYK and YCCK decode to four CMYK channels, which are converted by hand below; every other
  // colour space decodes straight to RGBA.
  info->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  if (fitSide > 0) {
    // The smallest reduction (in eighths) that keeps the longer side at least fitSide.
    const unsigned longer = std::max(info->image_width, info->image_height);
    unsigned eighths = 8;
    while (eighths > 1 && (longer * (eighths - 1) + 7) / 8 >= static_cast<unsigned>(fitSide)) --eighths;
    info->scale_num = eighths;
    info->scale_denom = 8;
  }
  jpeg_start_decompress(info);
  out->width = static_cast<int>(info->output_width);
  out->height = static_cast<int>(info->output_height);
  // The buffer is sized from output_width and output_height, which already include the reduction.
  out->pixels.resize(std::size_t(info->output_width) * info->output_height * 4);
  row->resize(std::size_t(info->output_width) * 4);
  while (info->output_scanline < info->output_height) {
    std::uint8_t* target = out->pixels.data() + std::size_t(info->output_scanline) * info->output_width * 4;
    // Non-CMYK rows decode straight into the output; CMYK rows go through the scratch row and are
    // converted into target.
    JSAMPROW rows[1] = {cmyk ? row->data() : target};
    jpeg_read_scanlines(info, rows, 1);
    if (!cmyk) continue;
    // Adobe's files store CMYK inverted; others plainly. No colour profile: the usual naive
    // conversion, as image tools without one do.
    const bool inverted = info->saw_Adobe_marker;
    for (std::size_t x = 0; x < info->output_width; ++x) {
      const std::uint8_t* p = row->data() + x * 4;
      const unsigned k = inverted ? p[3] : 255 - p[3];
      for (int c = 0; c < 3; ++c) {
        const unsigned v = inverted ? p[c] : 255 - p[c];
        // Each channel is (255 − ink) × (255 − black) / 255, rounded. Adobe's inverted values are
        // used as stored: for example, C 200 and K 255 give (200 × 255 + 127) / 255 = 200.
        target[x * 4 + c] = static_cast<std::uint8_t>((v * k + 127) / 255);
      }
      target[x * 4 + 3] = 255;
    }
  }
  jpeg_finish_decompress(info);
  return true;
}

// Turns the decoded pixels as the EXIF orientation says, as the web platform shows them.
Rgba orient(Rgba in, int orientation) {
  if (orientation <= 1) return in;
  // Each source pixel is copied to its turned place. With orientation 6, the top-left pixel (0,0)
  // lands at (h − 1, 0), the top-right corner of the output, which is h wide.
  const bool swap = orientation >= 5;
  Rgba out;
  out.width = swap ? in.height : in.width;
  out.height = swap ? in.width : in.height;
  out.hasAlpha = in.hasAlpha;
  out.pixels.resize(in.pixels.size());
  const int w = in.width;
  const int h = in.height;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int dx = x;
      int dy = y;
      switch (orientation) {
        case 2: dx = w - 1 - x; break;
        case 3: dx = w - 1 - x; dy = h - 1 - y; break;
        case 4: dy = h - 1 - y; break;
        case 5: dx = y; dy = x; break;
        case 6: dx = h - 1 - y; dy = x; break;
        case 7: dx = h - 1 - y; dy = w - 1 - x; break;
        case 8: dx = y; dy = w - 1 - x; break;
        default: break;
      }
      std::memcpy(&out.pixels[(std::size_t(dy) * out.width + dx) * 4], &in.pixels[(std::size_t(y) * w + x) * 4], 4);
    }
  }
  return out;
}

// info is zero-initialised and owned here, so it can be destroyed whether readJpeg finished,
// jumped out or stopped at the pixel limit.
Result<Rgba> decodeJpeg(const ByteVec& bytes, int fitSide, FullSize* full) {
  jpeg_decompress_struct info{};
  Rgba out;
  ByteVec row;
  int orientation = 1;
  bool tooBig = false;
  const bool ok = readJpeg(&info, bytes, fitSide, &out, &row, &orientation, &tooBig, full);
  jpeg_destroy_decompress(&info);
  // The pixel limit is tested first, since readJpeg also returns false in that case.
  if (tooBig) return tooManyPixels();
  if (!ok) return unreadable();
  return orient(std::move(out), orientation);
}

// ---- WebP ---------------------------------------------------------------------------------

Result<Rgba> decodeWebp(const ByteVec& bytes) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return unreadable();
  if (features.width <= 0 || features.height <= 0) return unreadable();
  if (tooLarge(std::uint64_t(features.width), std::uint64_t(features.height))) return tooManyPixels();
  Rgba out;
  out.width = features.width;
  out.height = features.height;
  out.hasAlpha = features.has_alpha != 0;
  out.pixels.resize(std::size_t(out.width) * out.height * 4);
  // A still picture decodes straight into the buffer, with a stride of width × 4.
  if (!features.has_animation) {
    if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), out.pixels.data(), out.pixels.size(), out.width * 4)) {
      return unreadable();
    }
    return out;
  }
  // An animation shows its first frame, drawn on the full canvas.
  WebPData data{bytes.data(), bytes.size()};
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return unreadable();
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  if (!decoder) return unreadable();
  WebPAnimInfo anim;
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  // The first frame is used only when the animation's canvas matches the size the features
  // reported; any mismatch counts as unreadable.
  const bool ok = WebPAnimDecoderGetInfo(decoder, &anim) && anim.canvas_width == std::uint32_t(out.width) &&
                  anim.canvas_height == std::uint32_t(out.height) &&
                  WebPAnimDecoderGetNext(decoder, &frame, &timestamp) && frame;
  if (ok) std::memcpy(out.pixels.data(), frame, out.pixels.size());
  WebPAnimDecoderDelete(decoder);
  if (!ok) return unreadable();
  out.hasAlpha = true;  // the canvas around a first frame may be transparent
  return out;
}

// ---- encoding -----------------------------------------------------------------------------

Result<ByteVec> encodeWebp(const Rgba& image) {
  WebPConfig config;
  WebPPicture picture;
  if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) return invalid("image encoder unavailable");
  config.quality = kWebpQuality;
  picture.use_argb = 0;
  picture.width = image.width;
  picture.height = image.height;
  const int stride = image.width * 4;
  // Without alpha the fourth byte of each pixel is ignored, so the encoded picture carries no
  // alpha.
  const int imported = image.hasAlpha ? WebPPictureImportRGBA(&picture, image.pixels.data(), stride)
                                      : WebPPictureImportRGBX(&picture, image.pixels.data(), stride);
  if (!imported) {
    WebPPictureFree(&picture);
    return invalid("image encoder out of memory");
  }
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  // Output goes to a growing memory writer. The picture is freed before the bytes are copied out,
  // and the writer is cleared on success and on failure.
  const bool ok = WebPEncode(&config, &picture) != 0;
  WebPPictureFree(&picture);
  ByteVec out;
  if (ok) out.assign(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  if (!ok) return invalid("image could not be encoded");
  return out;
}

// JPEG returns early because decodeJpeg fills full itself from the header. PNG and WebP ignore
// fitSide and report their decoded size as the full size. Any other type stays unreadable.
Result<Rgba> decodeAny(const ByteVec& bytes, int fitSide, FullSize* full) {
  const auto type = sniffType(bytes);
  Result<Rgba> image = unreadable();
  if (type == "image/jpeg") return decodeJpeg(bytes, fitSide, full);
  if (type == "image/png") image = decodePng(bytes);
  if (type == "image/webp") image = decodeWebp(bytes);
  if (image.ok()) *full = {image->width, image->height};
  return image;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Cuts at the first ";", trims spaces and tabs, and lower-cases. Any type is accepted here; the
// check is left to the caller.
std::string baseType(const std::string& given) {
  std::string type = given.substr(0, given.find(';'));
  type.erase(0, type.find_first_not_of(" \t"));
  type.erase(type.find_last_not_of(" \t") + 1);
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return type;
}

}  // namespace

// Decodes at a reduced size only when fitSide is positive and the file is JPEG; the full size is
// discarded.
Result<Rgba> decodeImage(const ByteVec& bytes, int fitSide) {
  FullSize full;
  return decodeAny(bytes, fitSide, &full);
}

Rgba resizeAreaAverage(const Rgba& source, int width, int height) {
  Rgba out;
  out.width = width;
  out.height = height;
  out.hasAlpha = source.hasAlpha;
  out.pixels.resize(std::size_t(width) * height * 4);
  // Each target pixel averages the source area it covers, partly covered pixels by their share.
  // Colours are weighted by alpha so transparent pixels lend no colour to their neighbours.
  struct Tap {
    int first;
    std::vector<float> weights;
  };
  // For each target position, finds the first source index covered and normalised weights. For
  // example, 5 source pixels to 2 targets gives a step of 2.5: weights 0.4, 0.4, 0.2 from index 0,
  // and 0.2, 0.4, 0.4 from index 2.
  const auto taps = [](int from, int to) {
    std::vector<Tap> list(static_cast<std::size_t>(to));
    const double step = double(from) / to;
    for (int i = 0; i < to; ++i) {
      const double start = i * step;
      const double end = std::min<double>(from, start + step);
      Tap& tap = list[std::size_t(i)];
      tap.first = static_cast<int>(std::floor(start));
      double total = 0;
      for (int s = tap.first; s < from && s < end; ++s) {
        const double w = std::min<double>(s + 1, end) - std::max<double>(s, start);
        if (w <= 0) continue;
        tap.weights.push_back(static_cast<float>(w));
        total += w;
      }
      for (float& w : tap.weights) w = static_cast<float>(w / total);
    }
    return list;
  };
  const std::vector<Tap> across = taps(source.width, width);
  const std::vector<Tap> down = taps(source.height, height);
  const bool alpha = source.hasAlpha;

  // Rows are resized across once each and kept while a target row still needs them.
  std::vector<float> rowCache;
  int cachedFirst = 0;
  int cachedCount = 0;
  const std::size_t rowFloats = std::size_t(width) * 4;
  const auto acrossRow = [&](int y, float* into) {
    const std::uint8_t* src = source.pixels.data() + std::size_t(y) * source.width * 4;
    for (int x = 0; x < width; ++x) {
      const Tap& tap = across[std::size_t(x)];
      float r = 0, g = 0, b = 0, a = 0;
      const std::uint8_t* p = src + std::size_t(tap.first) * 4;
      for (const float w : tap.weights) {
        // With alpha, colours are weighted by w × alpha and later divided by the summed alpha.
        // Half an opaque red pixel plus half a transparent one gives a red sum of 0.5 × 255 × 255
        // and an alpha of 127.5, which is pure red 255 with alpha 128.
        const float wa = alpha ? w * p[3] : w;
        r += wa * p[0];
        g += wa * p[1];
        b += wa * p[2];
        a += w * p[3];
        p += 4;
      }
      float* o = into + std::size_t(x) * 4;
      o[0] = r;
      o[1] = g;
      o[2] = b;
      o[3] = a;
    }
  };
  std::vector<float> sum(rowFloats);
  for (int y = 0; y < height; ++y) {
    const Tap& tap = down[std::size_t(y)];
    const int count = static_cast<int>(tap.weights.size());
    // Keep the rows this target row shares with the previous one.
    if (tap.first >= cachedFirst && tap.first < cachedFirst + cachedCount) {
      const int keep = cachedFirst + cachedCount - tap.first;
      std::memmove(rowCache.data(), rowCache.data() + std::size_t(tap.first - cachedFirst) * rowFloats,
                   std::size_t(keep) * rowFloats * sizeof(float));
      cachedCount = keep;
    } else {
      cachedCount = 0;
    }
    cachedFirst = tap.first;
    // The cache only grows, up to the largest number of source rows any target row needs.
    if (rowCache.size() < std::size_t(count) * rowFloats) rowCache.resize(std::size_t(count) * rowFloats);
    for (int i = cachedCount; i < count; ++i) acrossRow(tap.first + i, rowCache.data() + std::size_t(i) * rowFloats);
    cachedCount = count;

    std::fill(sum.begin(), sum.end(), 0.0f);
    for (int i = 0; i < count; ++i) {
      const float w = tap.weights[std::size_t(i)];
      const float* row = rowCache.data() + std::size_t(i) * rowFloats;
      for (std::size_t k = 0; k < rowFloats; ++k) sum[k] += w * row[k];
    }
    std::uint8_t* o = out.pixels.data() + std::size_t(y) * rowFloats;
    for (int x = 0; x < width; ++x) {
      const float* s = sum.data() + std::size_t(x) * 4;
      const float a = s[3];
      // A fully transparent result gets colour 0; without alpha the sums are already plain
      // averages.
      const float scale = alpha ? (a > 0 ? 1.0f / a : 0.0f) : 1.0f;
      for (int c = 0; c < 3; ++c) o[x * 4 + c] = static_cast<std::uint8_t>(std::clamp(s[c] * scale + 0.5f, 0.0f, 255.0f));
      o[x * 4 + 3] = static_cast<std::uint8_t>(std::clamp(a + 0.5f, 0.0f, 255.0f));
    }
  }
  return out;
}

Result<PreparedFile> prepareImage(const std::string& givenType, ByteVec bytes) {
  const std::string given = baseType(givenType);
  // Only the base of givenType is checked; anything not under image/ is refused before the bytes
  // are looked at.
  if (!startsWith(given, "image/")) return invalid("not an image");
  if (bytes.size() > kMaxInputBytes) return tooManyPixels();
  // The bytes decide what the file is; a name or a browser may have guessed its type wrong.
  const auto sniffed = sniffType(bytes);
  // A recognised signature wins over the given type; the given type is used only when the bytes
  // match nothing.
  const std::string type = sniffed.value_or(given);
  if (type == "image/gif" || type == "image/svg+xml") {
    // A file claiming GIF must also sniff as GIF; SVG cannot be sniffed, so it passes on its given
    // type. Both are stored unchanged.
    if (type == "image/gif" && sniffed != "image/gif") return unreadable();
    if (bytes.size() > kMaxAttachmentBytes) {
      return invalid("Image too large after compression (" + kilobytes(bytes.size()) + " KB)");
    }
    return PreparedFile{type, std::move(bytes), std::nullopt, std::nullopt};
  }
  if (type != "image/png" && type != "image/jpeg" && type != "image/webp") return unreadable();

  FullSize full;
  // decodeAny may already have reduced a JPEG by eighths toward kMaxImageSide; full keeps the
  // shown size for the scale below.
  Rgba image = VD_TRY(decodeAny(bytes, kMaxImageSide, &full));
  const int fullWidth = full.width;
  const int fullHeight = full.height;
  // The scale is at most 1, so pictures are only ever shrunk. A 4000 × 3000 picture gets
  // kMaxImageSide / 4000 on both sides, each side rounded and at least 1.
  const double scale = std::min(1.0, double(kMaxImageSide) / std::max(fullWidth, fullHeight));
  const int width = std::max(1, static_cast<int>(std::lround(fullWidth * scale)));
  const int height = std::max(1, static_cast<int>(std::lround(fullHeight * scale)));
  // The resize is skipped when the decoded size already matches, as for small pictures or a JPEG
  // whose reduction landed exactly.
  if (width != image.width || height != image.height) image = resizeAreaAverage(image, width, height);
  ByteVec encoded = VD_TRY(encodeWebp(image));
  // Frees the decoded pixels before the checks below.
  image.pixels = {};

  PreparedFile out{"image/webp", std::move(encoded), width, height};
  // The original bytes and type are kept when WebP saves nothing and the picture was not shrunk;
  // width and height stay set either way.
  if (out.bytes.size() >= bytes.size() && scale >= 1.0) {
    out.mime = type;
    out.bytes = std::move(bytes);
  }
  if (out.bytes.size() > kMaxAttachmentBytes) {
    return invalid("Image too large after compression (" + kilobytes(out.bytes.size()) + " KB)");
  }
  return out;
}

Result<PreparedFile> prepareAudio(const std::string& givenType, ByteVec bytes, double recordedMs) {
  std::string type = VD_TRY(audioType(givenType));
  // Only WebM with a positive recorded duration is repaired; other recordings are stored as given.
  if (type == "audio/webm" && recordedMs > 0) bytes = notes::repairWebmDuration(std::move(bytes), recordedMs);
  // The limit applies after the repair, to the bytes actually stored.
  if (bytes.size() > kMaxAttachmentBytes) return invalid("Recording too large (" + kilobytes(bytes.size()) + " KB)");
  return PreparedFile{std::move(type), std::move(bytes), std::nullopt, std::nullopt};
}

}  // namespace vd::attachments
