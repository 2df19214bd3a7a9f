#include "core/notes/webm_duration.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

namespace vd::notes {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kEbmlHeader = 0x1A45DFA3;
constexpr std::uint32_t kSegment = 0x18538067;
constexpr std::uint32_t kSeekHead = 0x114D9B74;
constexpr std::uint32_t kSeek = 0x4DBB;
constexpr std::uint32_t kSeekId = 0x53AB;
constexpr std::uint32_t kSeekPosition = 0x53AC;
constexpr std::uint32_t kCues = 0x1C53BB6B;
constexpr std::uint32_t kInfo = 0x1549A966;
constexpr std::uint32_t kCluster = 0x1F43B675;
constexpr std::uint32_t kTimecodeScale = 0x2AD7B1;
constexpr std::uint32_t kDuration = 0x4489;
constexpr std::uint64_t kDefaultTimecodeScale = 1'000'000;

// One element's header: where it starts, its ID (with the length marker, as IDs are written)
// and where its size field and its data lie. `unknown` is a size with every value bit set.
struct Element {
  std::size_t start = 0;
  std::uint32_t id = 0;
  std::size_t sizeAt = 0;
  std::size_t sizeLength = 0;
  std::uint64_t size = 0;
  bool unknown = false;
  std::size_t dataStart = 0;
  std::size_t end() const { return dataStart + static_cast<std::size_t>(size); }
};

// The length a variable-length integer's first byte announces (1 … 8), or 0 for a zero byte.
std::size_t vintLength(std::uint8_t first) { return first == 0 ? 0 : std::countl_zero(first) + 1u; }

// The element header at `at`, when it lies whole before `limit` and a known size keeps the
// element inside `limit` too.
std::optional<Element> readElement(const Bytes& file, std::size_t at, std::size_t limit) {
  if (at >= limit) return std::nullopt;
  Element e;
  e.start = at;
  const std::size_t idLength = vintLength(file[at]);
  if (idLength == 0 || idLength > 4 || limit - at < idLength) return std::nullopt;
  for (std::size_t i = 0; i < idLength; ++i) e.id = (e.id << 8) | file[at + i];
  e.sizeAt = at + idLength;
  if (e.sizeAt >= limit) return std::nullopt;
  e.sizeLength = vintLength(file[e.sizeAt]);
  if (e.sizeLength == 0 || limit - e.sizeAt < e.sizeLength) return std::nullopt;
  e.size = file[e.sizeAt] & (0xFFu >> e.sizeLength);
  for (std::size_t i = 1; i < e.sizeLength; ++i) e.size = (e.size << 8) | file[e.sizeAt + i];
  e.unknown = e.size == (std::uint64_t{1} << (7 * e.sizeLength)) - 1;
  e.dataStart = e.sizeAt + e.sizeLength;
  if (!e.unknown && e.size > limit - e.dataStart) return std::nullopt;
  return e;
}

// An unsigned integer element's value (0 … 8 bytes, big-endian).
std::optional<std::uint64_t> readUnsigned(const Bytes& file, const Element& e) {
  if (e.unknown || e.size > 8) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < e.size; ++i) value = (value << 8) | file[e.dataStart + i];
  return value;
}

// Writes `value` big-endian into `length` bytes at `out`, when it fits.
bool writeUnsigned(std::uint8_t* out, std::size_t length, std::uint64_t value) {
  if (length < 8 && value >> (8 * length) != 0) return false;
  for (std::size_t i = length; i-- > 0; value >>= 8) out[i] = static_cast<std::uint8_t>(value & 0xFF);
  return true;
}

// A size field of `length` bytes; all value bits set would read as "unknown", so that and
// anything larger does not fit.
bool writeSize(std::uint8_t* out, std::size_t length, std::uint64_t size) {
  if (size >= (std::uint64_t{1} << (7 * length)) - 1) return false;
  writeUnsigned(out, length, size);
  out[0] |= static_cast<std::uint8_t>(0x80u >> (length - 1));
  return true;
}

// Where a SeekHead keeps a position, and the position.
struct SeekPosition {
  std::size_t at;
  std::size_t length;
  std::uint64_t value;
};

// Every SeekPosition of a SeekHead; nothing when it is malformed, or when it lists Cues: their
// cluster positions would move too, and they lie where the walk does not go.
std::optional<std::vector<SeekPosition>> seekPositions(const Bytes& file, const Element& head) {
  std::vector<SeekPosition> found;
  for (std::size_t at = head.dataStart; at < head.end();) {
    const auto seek = readElement(file, at, head.end());
    if (!seek || seek->unknown) return std::nullopt;
    if (seek->id == kSeek) {
      for (std::size_t inner = seek->dataStart; inner < seek->end();) {
        const auto field = readElement(file, inner, seek->end());
        if (!field || field->unknown) return std::nullopt;
        if (field->id == kSeekId && readUnsigned(file, *field) == std::optional<std::uint64_t>(kCues)) return std::nullopt;
        if (field->id == kSeekPosition) {
          const auto value = readUnsigned(file, *field);
          if (!value || field->size == 0) return std::nullopt;
          found.push_back({field->dataStart, static_cast<std::size_t>(field->size), *value});
        }
        inner = field->end();
      }
    }
    at = seek->end();
  }
  return found;
}

std::optional<Bytes> repaired(const Bytes& file, double recordedMs) {
  const std::size_t window = std::min(file.size(), kWebmRepairWindow);
  const auto header = readElement(file, 0, window);
  if (!header || header->id != kEbmlHeader || header->unknown) return std::nullopt;
  const auto segment = readElement(file, header->end(), window);
  if (!segment || segment->id != kSegment) return std::nullopt;
  const std::size_t childrenEnd = segment->unknown ? window : std::min(window, segment->end());

  // The Segment's children up to Info. Anything of unknown length hides what follows it, and a
  // Cluster first means the recorder put no Info where it could be rewritten.
  std::vector<SeekPosition> positions;
  std::optional<Element> info;
  for (std::size_t at = segment->dataStart; !info;) {
    const auto child = readElement(file, at, childrenEnd);
    if (!child || child->unknown || child->id == kCluster) return std::nullopt;
    if (child->id == kInfo) {
      info = child;
    } else if (child->id == kSeekHead) {
      auto found = seekPositions(file, *child);
      if (!found) return std::nullopt;
      positions.insert(positions.end(), found->begin(), found->end());
    }
    at = child->end();
  }

  Bytes newInfo = {0x15, 0x49, 0xA9, 0x66, 0x01, 0, 0, 0, 0, 0, 0, 0};
  std::uint64_t timecodeScale = kDefaultTimecodeScale;
  for (std::size_t at = info->dataStart; at < info->end();) {
    const auto child = readElement(file, at, info->end());
    if (!child || child->unknown) return std::nullopt;
    if (child->id == kTimecodeScale) {
      const auto scale = readUnsigned(file, *child);
      if (!scale) return std::nullopt;
      if (child->size > 0) timecodeScale = *scale;
    }
    if (child->id != kDuration) newInfo.insert(newInfo.end(), file.begin() + at, file.begin() + child->end());
    at = child->end();
  }
  if (timecodeScale == 0) return std::nullopt;
  const double duration = recordedMs * 1e6 / static_cast<double>(timecodeScale);
  if (!std::isfinite(duration)) return std::nullopt;
  newInfo.insert(newInfo.end(), {0x44, 0x89, 0x88});
  newInfo.resize(newInfo.size() + 8);
  writeUnsigned(newInfo.data() + newInfo.size() - 8, 8, std::bit_cast<std::uint64_t>(duration));
  writeSize(newInfo.data() + 4, 8, newInfo.size() - 12);

  const auto oldLength = static_cast<std::int64_t>(info->end() - info->start);
  const std::int64_t delta = static_cast<std::int64_t>(newInfo.size()) - oldLength;

  Bytes out;
  out.reserve(file.size() + newInfo.size());
  out.insert(out.end(), file.begin(), file.begin() + info->start);
  if (!segment->unknown) {
    const auto size = static_cast<std::int64_t>(segment->size) + delta;
    if (size < 0 || !writeSize(out.data() + segment->sizeAt, segment->sizeLength, static_cast<std::uint64_t>(size))) {
      return std::nullopt;
    }
  }
  // Positions count from the Segment's data; those of elements after Info's start move with it.
  const std::uint64_t infoPosition = info->start - segment->dataStart;
  for (const auto& p : positions) {
    if (p.value <= infoPosition) continue;
    const auto moved = static_cast<std::int64_t>(p.value) + delta;
    if (moved < 0 || !writeUnsigned(out.data() + p.at, p.length, static_cast<std::uint64_t>(moved))) return std::nullopt;
  }
  out.insert(out.end(), newInfo.begin(), newInfo.end());
  out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(info->end()), file.end());
  return out;
}

}  // namespace

std::vector<std::uint8_t> repairWebmDuration(std::vector<std::uint8_t> file, double recordedMs) {
  if (!std::isfinite(recordedMs) || recordedMs <= 0) return file;
  auto out = repaired(file, recordedMs);
  return out ? std::move(*out) : std::move(file);
}

}  // namespace vd::notes
