// Reading and writing archives in memory, and the bounds that hold against hostile ones.
#include "core/zip/zip_reader.h"
#include "core/zip/zip_writer.h"
#include "tests/core/zip/raw_zip.h"

#include <gtest/gtest.h>

#include <random>

namespace vd::zip {
namespace {

using test::RawMember;
using test::rawZip;
using test::withUncompressedSize;

// Builds an archive with ZipWriter from name/data pairs, all with one compression; each failing
// add is reported by name, and finish().value() yields the bytes.
std::string written(const std::vector<std::pair<std::string, std::string>>& members,
                    Compression compression = Compression::Deflate) {
  auto writer = ZipWriter::create();
  EXPECT_TRUE(writer.ok());
  for (const auto& [name, data] : members) EXPECT_TRUE(writer->add(name, data, compression).ok()) << name;
  return writer->finish().value();
}

TEST(ZipReader, ReadsBackWhatTheWriterWrote) {
  // Repetitive enough that the whole Deflate archive stays under 10,000 bytes, which proves it was
  // really compressed.
  const std::string big(300'000, 'a');
  for (Compression compression : {Compression::Deflate, Compression::Store}) {
    const std::string archive = written({{"README.txt", "hello\n"},
                                         {"Café/Ünïcode – note.md", "# title\n"},
                                         {"Work/_attachments/a-1.png", big},
                                         {"empty.txt", ""}},
                                        compression);
    auto reader = ZipReader::fromMemory(archive);
    ASSERT_TRUE(reader.ok()) << reader.error().message;
    ASSERT_EQ(reader->entries().size(), 4u);
    EXPECT_EQ(reader->entries()[1].name, "Café/Ünïcode – note.md");
    // Each read is given a byte limit no smaller than the member's size, and a limit of 0 works
    // for the empty member.
    EXPECT_EQ(reader->read(reader->entries()[0], 100).value(), "hello\n");
    EXPECT_EQ(reader->read(reader->entries()[2], big.size()).value(), big);
    EXPECT_EQ(reader->read(reader->entries()[3], 0).value(), "");
    if (compression == Compression::Deflate) {
      EXPECT_LT(archive.size(), 10'000u);
    }
  }
}

// A repeated name is refused with code "invalid", but the writer stays usable and finish still
// succeeds.
TEST(ZipReader, WriterRefusesANameTwice) {
  auto writer = ZipWriter::create();
  ASSERT_TRUE(writer->add("a.md", "1").ok());
  auto again = writer->add("a.md", "2");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code, "invalid");
  EXPECT_TRUE(writer->finish().ok());
}

TEST(ZipReader, DataIsCutAtTheLimitWhateverTheHeaderSays) {
  // The headers claim 10 bytes; the compressed stream holds 50,000.
  const std::string archive = withUncompressedSize(written({{"liar.txt", std::string(50'000, 'x')}}), 10);
  auto reader = ZipReader::fromMemory(archive);
  ASSERT_TRUE(reader.ok()) << reader.error().message;
  // The listing reports the size the headers claim.
  EXPECT_EQ(reader->entries()[0].size, 10u);
  std::uint64_t seen = 0;
  // The callback counts what actually arrived, to show no more than the 100-byte limit was
  // delivered before the failure.
  auto data = reader->readTo(reader->entries()[0], 100, [&](std::string_view chunk) -> Result<void> {
    seen += chunk.size();
    return okResult();
  });
  ASSERT_FALSE(data.ok());
  // Either code is accepted: the reader may stop at the caller's limit or at the mismatch with the
  // claimed size.
  EXPECT_TRUE(data.error().code == "too_large" || data.error().code == "zip") << data.error().message;
  EXPECT_LE(seen, 100u);

  // An honest member one byte over the caller's limit fails while reading, with its name.
  const std::string honest = rawZip({{"big.bin", std::string(101, 'y')}});
  auto r = ZipReader::fromMemory(honest);
  ASSERT_TRUE(r.ok());
  auto over = r->read(r->entries()[0], 100);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().code, "too_large");
  EXPECT_EQ(over.error().message, "too large in zip: big.bin");
}

TEST(ZipReader, OverlappingEntriesAreRefusedAtOpen) {
  // 200 central entries over one 1 MB member: 200 MB to expand from a 1 MB file. The directory
  // check refuses the archive before any member is read.
  auto reader = ZipReader::fromMemory(rawZip({{"same.bin", std::string(1 << 20, 'z')}}, 200));
  ASSERT_FALSE(reader.ok());
  EXPECT_EQ(reader.error().code, "zip");
}

TEST(ZipReader, EveryReadDrawsOnTheSharedBudget) {
  std::vector<RawMember> members;
  // Twenty stored members of 64 KiB each; the budget below covers exactly eight of them.
  for (int i = 0; i < 20; ++i) members.push_back({"m" + std::to_string(i), std::string(64 << 10, 'z')});
  auto reader = ZipReader::fromMemory(rawZip(members));
  ASSERT_TRUE(reader.ok()) << reader.error().message;
  // One budget shared by all reads: each read draws its output from it, so the ninth read, the
  // first past 512 KiB, fails.
  ExpansionBudget budget(8 * (64 << 10));
  int read = 0;
  Error last;
  for (const Entry& entry : reader->entries()) {
    // The 1 MiB per-read limit never binds here; only the budget stops the loop.
    auto data = reader->read(entry, 1u << 20, &budget);
    if (!data.ok()) {
      last = data.error();
      break;
    }
    ++read;
  }
  EXPECT_EQ(read, 8);
  EXPECT_EQ(last.code, "expansion");
  EXPECT_EQ(last.message, "zip expands past its limit");
}

TEST(ZipReader, ADeflateBombStopsAtTheBudget) {
  // 16 MiB of zeros squeeze into some 16 KB; a budget of 4 MiB stops the reading early.
  const std::string archive = written({{"zeros.bin", std::string(16u << 20, '\0')}});
  ASSERT_LT(archive.size(), 50'000u);
  auto reader = ZipReader::fromMemory(archive);
  ASSERT_TRUE(reader.ok());
  ExpansionBudget budget(4u << 20);
  std::uint64_t seen = 0;
  // A limit of 1ull << 40 leaves the budget as the only bound on output.
  auto r = reader->readTo(reader->entries()[0], 1ull << 40, [&](std::string_view chunk) -> Result<void> {
    seen += chunk.size();
    return okResult();
  }, &budget);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "expansion");
  EXPECT_LE(seen, 4u << 20);
}

TEST(ZipReader, EntryCountIsCheckedBeforeTheDirectoryIsLoaded) {
  struct Case {
    std::uint64_t claimed;
    std::uint64_t max;
    bool refused;
  } cases[] = {{3, 2, true}, {70'000, 100'000, false}, {5'000'000'000ull, 100'000, true}, {1'000'000, 100'000, true}};
  for (const auto& c : cases) {
    // The archive really holds three members whatever count it claims.
    const std::string archive = rawZip({{"a", "1"}, {"b", "2"}, {"c", "3"}}, 1, c.claimed);
    auto reader = ZipReader::fromMemory(archive, c.max);
    if (c.refused) {
      ASSERT_FALSE(reader.ok()) << c.claimed;
      EXPECT_EQ(reader.error().code, "too_large");
      EXPECT_EQ(reader.error().message, "too many entries in zip: " + std::to_string(c.claimed));
    } else {
      // The count lies the other way; the directory itself tells, and it is not ours to fix.
      EXPECT_TRUE(reader.ok() || reader.error().code == "zip");
    }
  }
}

TEST(ZipReader, DamagedArchivesFailCleanly) {
  const std::string good = written({{"index.md", std::string(5000, 'x') + "body"},
                                    {"Work/a.md", "text"},
                                    {"Work/_attachments/a-1.png", std::string(3000, '\x89')}});
  // A fixed seed makes the 500 damaged variants the same on every run.
  std::mt19937 rng(11);
  int refused = 0;
  for (int round = 0; round < 500; ++round) {
    std::string bytes = good;
    // One to six random byte overwrites per round, and in about one round in five a truncation to
    // a random length as well.
    const int flips = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < flips; ++i) bytes[rng() % bytes.size()] = static_cast<char>(rng());
    if (rng() % 5 == 0) bytes.resize(rng() % bytes.size());
    auto reader = ZipReader::fromMemory(bytes);
    if (!reader.ok()) {
      ++refused;
      // Refusal at open must use one of these two codes; any other code fails the test.
      EXPECT_TRUE(reader.error().code == "zip" || reader.error().code == "too_large") << reader.error().message;
      continue;
    }
    // A fresh 1 MiB budget each round bounds the output even when damaged sizes lie.
    ExpansionBudget budget(1u << 20);
    for (const Entry& entry : reader->entries()) {
      auto data = reader->read(entry, 10'000, &budget);
      if (!data.ok()) {
        ++refused;
      } else {
        EXPECT_LE(data->size(), 10'000u);
      }
    }
  }
  // At least one damaged variant must be noticed, so the loop cannot pass without testing
  // anything.
  EXPECT_GT(refused, 0);
  auto junk = ZipReader::fromMemory("not a zip");
  ASSERT_FALSE(junk.ok());
  // Errors from opening carry the "zip: " prefix in their message.
  EXPECT_TRUE(junk.error().message.starts_with("zip: ")) << junk.error().message;
}

}  // namespace
}  // namespace vd::zip
