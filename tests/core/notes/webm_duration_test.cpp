// The length written into recorded WebM files, read back by ffprobe and mkvinfo (independent
// readers), on recordings made by Chromium's MediaRecorder, by ffmpeg writing to a pipe, and by
// mkvmerge (which writes a Duration of its own); small built files show each case the repair
// must leave alone; random damage never crashes it nor changes anything but the Duration.
#include "core/notes/webm_duration.h"
#include "core/util/result.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <bit>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <set>
#include <sstream>

namespace vd::notes {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Recordings and their expected lengths are read from the source tree, so the path is built from
// the compile-time source directory rather than the working directory.
const std::filesystem::path kData = std::filesystem::path(VERDALIS_SOURCE_DIR) / "tests/core/notes/data";

// A file that cannot be opened gives an empty vector, not an error, so a missing fixture shows up
// as a failed comparison later.
Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is destroyed at the end of this statement, which flushes and closes the
// file before ffprobe or mkvinfo reads it.
void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// ---- building small files -------------------------------------------------------------------

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An element with a size field of `sizeLength` bytes (0: unknown size, eight bytes).
Bytes el(Bytes id, const Bytes& payload, std::size_t sizeLength = 1) {
  // Known sizes are written big-endian into the field, and the length marker is then ORed into the
  // first byte. For example, a 3-byte payload with a one-byte field gives 0x83, and a 300-byte
  // payload with a two-byte field gives 0x41 0x2C.
  Bytes size(sizeLength == 0 ? 8 : sizeLength, 0xFF);
  if (sizeLength != 0) {
    std::uint64_t v = payload.size();
    for (std::size_t i = sizeLength; i-- > 0; v >>= 8) size[i] = static_cast<std::uint8_t>(v & 0xFF);
    size[0] |= static_cast<std::uint8_t>(0x80u >> (sizeLength - 1));
  } else {
    // Unknown size is the first byte 0x01 followed by the seven 0xFF bytes the vector already
    // holds.
    size[0] = 0x01;
  }
  return concat({id, size, payload});
}

// Writes the value big-endian in exactly `length` bytes and drops any higher bits. For example,
// 500'000 in three bytes gives 0x07 0xA1 0x20.
Bytes uintBytes(std::uint64_t v, std::size_t length) {
  Bytes out(length);
  for (std::size_t i = length; i-- > 0; v >>= 8) out[i] = static_cast<std::uint8_t>(v & 0xFF);
  return out;
}

// The Duration payload is the double's bit pattern, big-endian, eight bytes.
Bytes doubleBytes(double d) { return uintBytes(std::bit_cast<std::uint64_t>(d), 8); }

// IDs carry their own marker bits and are copied as they are; only sizes go through el's encoding.
const Bytes kEbmlId = {0x1A, 0x45, 0xDF, 0xA3}, kSegmentId = {0x18, 0x53, 0x80, 0x67}, kInfoId = {0x15, 0x49, 0xA9, 0x66},
            kTracksId = {0x16, 0x54, 0xAE, 0x6B}, kClusterId = {0x1F, 0x43, 0xB6, 0x75}, kSeekHeadId = {0x11, 0x4D, 0x9B, 0x74},
            kScaleId = {0x2A, 0xD7, 0xB1}, kDurationId = {0x44, 0x89}, kVoidId = {0xEC};

// These minimal elements are opaque to the tests; the repair must carry them through byte for
// byte.
const Bytes kHeader = el(kEbmlId, el({0x42, 0x82}, {'w', 'e', 'b', 'm'}));
const Bytes kApp = el({0x4D, 0x80}, {'r', 'e', 'c'});
const Bytes kTracks = el(kTracksId, el({0xAE}, el({0xD7}, {0x01})));
const Bytes kCluster = el(kClusterId, concat({el({0xE7}, {0x00}), el({0xA3}, {0x81, 0x00, 0x00, 0x80, 0x11, 0x22})}));

// Each position is a fixed two-byte value relative to the start of the Segment payload. Because of
// that, the SeekHead's size does not depend on the positions it holds.
Bytes seekHead(std::initializer_list<std::pair<Bytes, std::uint64_t>> entries) {
  Bytes payload;
  for (const auto& [id, position] : entries) {
    payload = concat({payload, el({0x4D, 0xBB}, concat({el({0x53, 0xAB}, id), el({0x53, 0xAC}, uintBytes(position, 2))}))});
  }
  return el(kSeekHeadId, payload);
}

// The Info a repair writes: the kept children, then the Duration; an eight-byte size field.
Bytes repairedInfo(const Bytes& kept, double duration) {
  // The size byte 0x88 is el's one-byte encoding of 8, so it announces the eight-byte double that
  // follows.
  return el(kInfoId, concat({kept, kDurationId, {0x88}, doubleBytes(duration)}), 8);
}

TEST(WebmDuration, WritesTheDurationMovesTheSegmentSizeAndTheSeekPositionsAfterInfo) {
  const Bytes scale = el(kScaleId, uintBytes(500'000, 3));  // half-millisecond ticks
  const Bytes oldDuration = el(kDurationId, {0x46, 0x1C, 0x40, 0x00});  // a four-byte float
  const Bytes info = el(kInfoId, concat({scale, oldDuration, kApp}));
  // A SeekHead built with zero positions has the same size as the real one, so its size is Info's
  // offset within the Segment payload.
  const std::uint64_t infoAt = seekHead({{kInfoId, 0}, {kTracksId, 0}}).size();
  const Bytes before = seekHead({{kInfoId, infoAt}, {kTracksId, infoAt + info.size()}});
  const Bytes body = concat({before, info, kTracks, kCluster});
  const Bytes file = concat({kHeader, el(kSegmentId, body, 2)});

  // The Duration is counted in timestamp-scale ticks: 1234 ms × 1e6 / 500'000 = 2468
  // half-millisecond ticks. The old four-byte Duration is dropped, Scale and the app name keep
  // their order, and the new Duration comes last.
  const Bytes newInfo = repairedInfo(concat({scale, kApp}), 1234.0 * 1e6 / 500'000);
  // Info does not move, so only the Tracks entry shifts, by exactly how much Info grew.
  const Bytes movedBefore = seekHead({{kInfoId, infoAt}, {kTracksId, infoAt + newInfo.size()}});
  // The Segment keeps its two-byte size field and only its value changes.
  const Bytes expected = concat({kHeader, el(kSegmentId, concat({movedBefore, newInfo, kTracks, kCluster}), 2)});
  EXPECT_EQ(repairWebmDuration(file, 1234), expected);
}

TEST(WebmDuration, LeavesFilesItCannotRepairUnchanged) {
  const Bytes info = el(kInfoId, concat({el(kScaleId, uintBytes(1'000'000, 3)), kApp}));
  // The Segment has an unknown size (sizeLength 0), and its Info has a millisecond scale and no
  // Duration.
  const Bytes good = concat({kHeader, el(kSegmentId, concat({info, kTracks, kCluster}), 0)});
  // This guard keeps the unchanged-output checks below from passing for a file the repair would
  // refuse anyway.
  ASSERT_NE(repairWebmDuration(good, 1000), good) << "the base case must be repairable";
  const Bytes chromium = readFile(kData / "recorder-chromium.webm");
  // A Void element of 70 KiB with a four-byte size field pushes Info past the first 64 KiB.
  const Bytes bigVoid = el(kVoidId, Bytes(70 * 1024, 0), 4);

  // Each case mixes broken structure with bad lengths. In the one-byte Segment size case the size
  // fits before the repair, but the Segment could not be written back once Info grows.
  const struct {
    const char* what;
    Bytes file;
    double ms;
  } cases[] = {
      {"empty", {}, 1000},
      {"not WebM (Ogg)", {'O', 'g', 'g', 'S', 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1000},
      {"the magic alone", kEbmlId, 1000},
      {"cut inside the header", Bytes(chromium.begin(), chromium.begin() + 20), 1000},
      {"cut inside Info", Bytes(chromium.begin(), chromium.begin() + 60), 1000},
      {"no Segment after the header", concat({kHeader, info}), 1000},
      {"Cluster before Info", concat({kHeader, el(kSegmentId, concat({kCluster, info, kTracks}), 0)}), 1000},
      {"unknown size before Info", concat({kHeader, el(kSegmentId, concat({el(kVoidId, {0, 0}, 0), info}), 0)}), 1000},
      {"unknown size inside Info", concat({kHeader, el(kSegmentId, concat({el(kInfoId, el(kScaleId, {1}, 0), 0), kTracks}), 0)}), 1000},
      {"Info beyond the first 64 KiB", concat({kHeader, el(kSegmentId, concat({bigVoid, info, kTracks}), 0)}), 1000},
      {"a child running past Info", concat({kHeader, el(kSegmentId, concat({el(kInfoId, Bytes{0x2A, 0xD7, 0xB1, 0x88, 0x0F}), kTracks}), 0)}), 1000},
      {"a timestamp scale of zero", concat({kHeader, el(kSegmentId, concat({el(kInfoId, el(kScaleId, {0})), kTracks}), 0)}), 1000},
      {"a Segment size that no longer fits its field", concat({kHeader, el(kSegmentId, concat({info, Bytes(100, 0xEC)}), 1)}), 1000},
      {"a SeekHead listing Cues", concat({kHeader, el(kSegmentId, concat({seekHead({{{0x1C, 0x53, 0xBB, 0x6B}, 900}}), info, kTracks}), 0)}), 1000},
      {"no recorded length", good, 0},
      {"a negative length", good, -5},
      {"a length that is not a number", good, std::nan("")},
      {"an endless length", good, INFINITY},
  };
  // The result must equal the input byte for byte; `what` names the case that failed.
  for (const auto& c : cases) EXPECT_EQ(repairWebmDuration(c.file, c.ms), c.file) << c.what;
}

// ---- recordings, read back by ffprobe and mkvinfo ------------------------------------------

// mkvinfo's verbose listing: the Durations it found, and whether every position the SeekHeads
// give names the start of a top-level element.
struct Listing {
  // Every Duration line in the listing is counted, wherever it is nested.
  int durations = 0;
  // Starts true and is only ANDed, so a file with no SeekHead passes.
  bool seekPositionsTrue = true;
  std::string text;
};

Listing mkvinfo(const std::filesystem::path& file) {
  // The doubled -v makes mkvinfo print each element's position as "at N"; the fixed English UI
  // keeps the regexes matching whatever the system locale is.
  const auto run = vd::test::runProgram("mkvinfo", {"-v", "-v", "--ui-language", "en_US", file.string()});
  EXPECT_EQ(run.status, 0) << run.output;
  // A failed run is recorded but still parsed, so the listing text reaches the failure message.
  Listing listing{0, true, run.output};
  std::istringstream lines(run.output);
  std::set<long> topLevel;
  std::vector<long> positions;
  long firstChild = -1;
  bool inSegment = false;
  // topAt matches lines that begin with "|+ ", the direct children of the Segment; seek captures
  // each SeekHead position.
  const std::regex topAt(R"(^\|\+ .* at (\d+)$)"), seek(R"(Seek position: (\d+) at)");
  std::smatch m;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("+ Duration:") != std::string::npos) ++listing.durations;
    // The flag stays set once the Segment line is seen, so the EBML header's own children are
    // never taken as Segment children.
    inSegment |= line.starts_with("+ Segment");
    if (inSegment && std::regex_search(line, m, topAt)) {
      topLevel.insert(std::stol(m[1]));
      // The first child's absolute offset is where the Segment payload starts, which is the base
      // the seek positions count from.
      if (firstChild < 0) firstChild = std::stol(m[1]);
    }
    if (std::regex_search(line, m, seek)) positions.push_back(std::stol(m[1]));
  }
  // For example, with the payload at 52 and a position of 4122, some top-level element must start
  // at 4174.
  for (long p : positions) listing.seekPositionsTrue &= topLevel.count(firstChild + p) == 1;
  return listing;
}

double ffprobeSeconds(const std::filesystem::path& file) {
  // The csv=p=0 output is the bare number of seconds, or "N/A" when no length is known.
  const auto run = vd::test::runProgram("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()});
  EXPECT_EQ(run.status, 0) << run.output;
  try {
    return std::stod(run.output);
  } catch (...) {
    return -1;  // "N/A": no length known
  }
}

TEST(WebmDuration, RecordingsReportTheirRecordedLengthToTheMillisecond) {
  // Maps each fixture's file name to its recorded length in milliseconds.
  const json lengths = json::parse(std::ifstream(kData / "webm-fixtures.json"));
  ASSERT_EQ(lengths.size(), 3u);
  vd::test::TempDir dir;
  for (const auto& [name, ms] : lengths.items()) {
    SCOPED_TRACE(name);
    const Bytes original = readFile(kData / name);
    // Only the mkvmerge fixture already holds a Duration; for the others ffprobe must report no
    // length before the repair.
    const bool hadDuration = mkvinfo(kData / name).durations > 0;
    EXPECT_EQ(hadDuration, name == "mkvmerge-duration.webm");
    if (!hadDuration) {
      EXPECT_LT(ffprobeSeconds(kData / name), 0);
    }

    const Bytes repaired = repairWebmDuration(original, ms.get<double>());
    writeFile(dir / name, repaired);
    // A tolerance of 0.0005 s is half a millisecond.
    EXPECT_NEAR(ffprobeSeconds(dir / name), ms.get<double>() / 1000, 0.0005);
    const Listing after = mkvinfo(dir / name);
    EXPECT_EQ(after.durations, 1) << after.text;
    EXPECT_TRUE(after.seekPositionsTrue) << after.text;
    // The audio itself is untouched: the last bytes are the recorder's.
    const std::size_t tail = std::min<std::size_t>(original.size(), 2000);
    // The repaired file may be longer, so both ranges are aligned at the ends of the files.
    EXPECT_TRUE(std::equal(original.end() - static_cast<std::ptrdiff_t>(tail), original.end(), repaired.end() - static_cast<std::ptrdiff_t>(tail)));

    // A second repair replaces the Duration rather than adding one.
    writeFile(dir / "again.webm", repairWebmDuration(repaired, 61'000));
    EXPECT_NEAR(ffprobeSeconds(dir / "again.webm"), 61.0, 0.0005);
    EXPECT_EQ(mkvinfo(dir / "again.webm").durations, 1);
  }
}

// ---- damaged files ------------------------------------------------------------------------

// The one thing a repair may change besides lengths and positions is the Duration; so a repaired
// file repaired again with the same length stays the same, and with another length changes in
// exactly the eight bytes after a Duration header.
void expectOnlyTheDurationChanged(const Bytes& input, const Bytes& output, double ms, const std::string& what) {
  // An unchanged output passes at once, which covers files the repair refused.
  if (output == input) return;
  std::size_t prefix = 0;
  while (prefix < std::min(input.size(), output.size()) && input[prefix] == output[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < std::min(input.size(), output.size()) - prefix && input[input.size() - 1 - suffix] == output[output.size() - 1 - suffix]) ++suffix;
  // input.size() - suffix is the end of the changed bytes in the input, so every edit must fall
  // inside the repair window.
  ASSERT_LE(input.size() - suffix, kWebmRepairWindow) << what << ": changed past the window";
  const Bytes changed(output.begin() + static_cast<std::ptrdiff_t>(prefix), output.end() - static_cast<std::ptrdiff_t>(suffix));
  const Bytes marker = {0x44, 0x89, 0x88};
  // The changed span must contain a Duration header that announces an eight-byte double.
  ASSERT_NE(std::search(changed.begin(), changed.end(), marker.begin(), marker.end()), changed.end()) << what;

  ASSERT_EQ(repairWebmDuration(output, ms), output) << what << ": not stable";
  // A different length changes only the double, so the size must stay the same.
  const Bytes other = repairWebmDuration(output, ms + 1000);
  ASSERT_EQ(other.size(), output.size()) << what;
  std::vector<std::size_t> diff;
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (other[i] != output[i]) diff.push_back(i);
  }
  ASSERT_FALSE(diff.empty()) << what;
  // Some d with the Duration header right before it and every changed byte in [d, d + 8).
  bool inOneDouble = false;
  // d runs from diff.back() - 7 up to diff.front(), so [d, d + 8) covers every changed byte. For
  // example, changes at 100..105 try d from 98 to 100, each needing the header in the three bytes
  // before d.
  for (std::size_t d = diff.back() >= 7 ? diff.back() - 7 : 0; d <= diff.front() && !inOneDouble; ++d) {
    inOneDouble = d >= 3 && std::equal(marker.begin(), marker.end(), output.begin() + static_cast<std::ptrdiff_t>(d - 3));
  }
  ASSERT_TRUE(inOneDouble) << what;
}

TEST(WebmDuration, RandomDamageNeverCrashesNorChangesMoreThanTheDuration) {
  std::vector<Bytes> seeds;
  for (const char* name : {"recorder-chromium.webm", "ffmpeg-pipe.webm", "mkvmerge-duration.webm"}) seeds.push_back(readFile(kData / name));
  std::mt19937 rng(20261215);
  // Picks a value in [0, n - 1]. The loop stops editing on an empty file, so n is never zero when
  // it picks a position.
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  int repairedCount = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes file = seeds[pick(seeds.size())];
    const int edits = 1 + static_cast<int>(pick(4));
    for (int e = 0; e < edits && !file.empty(); ++e) {
      // Most damage lands in the headers, where the walk reads.
      const std::size_t at = pick(std::min<std::size_t>(file.size(), pick(4) == 0 ? file.size() : 400));
      // The six edits are a bit flip, a boundary byte value, a truncation, an insertion, a
      // deletion, and up to eight 0xFF bytes written over the data.
      switch (pick(6)) {
        case 0: file[at] ^= static_cast<std::uint8_t>(1u << pick(8)); break;
        case 1: file[at] = std::array<std::uint8_t, 6>{0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF}[pick(6)]; break;
        case 2: file.resize(at); break;
        case 3: file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(pick(256))); break;
        case 4: file.erase(file.begin() + static_cast<std::ptrdiff_t>(at)); break;
        default: std::fill_n(file.begin() + static_cast<std::ptrdiff_t>(at), std::min<std::size_t>(8, file.size() - at), 0xFF); break;
      }
    }
    // The length ranges from 1 ms to 700 seconds.
    const double ms = static_cast<double>(1 + pick(700'000));
    const Bytes out = repairWebmDuration(file, ms);
    if (out != file) ++repairedCount;
    expectOnlyTheDurationChanged(file, out, ms, "round " + std::to_string(round));
    // An ASSERT inside the helper only returns from the helper, so this check ends the test at the
    // first fatal failure instead of reporting up to 3000 of them.
    if (HasFatalFailure()) return;
  }
  // Damage in the audio leaves the headers readable: many files still get their Duration.
  EXPECT_GT(repairedCount, 300);
}

}  // namespace
}  // namespace vd::notes
