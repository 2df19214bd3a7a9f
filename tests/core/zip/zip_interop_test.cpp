// Our archives against independent readers (Python's zipfile, Info-ZIP's unzip) and theirs
// against ours: stored, DEFLATE, ZIP64 and nested archives, legacy and UTF-8 names.
#include "core/zip/zip_reader.h"
#include "core/zip/zip_writer.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace vd::zip {
namespace {

using vd::test::runProgram;

// Fixed interpreter path; Python's zipfile module is run through it as an independent reader and
// writer of archives.
constexpr const char* kPython = "/usr/bin/python3";

// Creates any missing parent folders first, so nested paths such as dir / "src" / "Work" can be
// written directly; binary mode keeps the bytes unchanged.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Opens an archive from memory and returns each non-directory member keyed by name. Failures
// become non-fatal test failures, so a nested call such as the one on inner.zip gives back a
// partial or empty map instead of aborting.
std::map<std::string, std::string> readAll(const std::string& archive) {
  std::map<std::string, std::string> files;
  auto reader = ZipReader::fromMemory(archive);
  EXPECT_TRUE(reader.ok()) << reader.error().message;
  if (!reader.ok()) return files;
  for (const Entry& e : reader->entries()) {
    if (e.directory) continue;
    // The 1 GiB limit is far above any member these tests write, so only genuine read errors fail
    // here.
    auto data = reader->read(e, 1u << 30);
    EXPECT_TRUE(data.ok()) << e.name << ": " << data.error().message;
    if (data.ok()) files[e.name] = *data;
  }
  return files;
}

TEST(ZipInterop, OurArchivesPassPythonAndUnzip) {
  vd::test::TempDir dir;
  auto writer = ZipWriter::create();
  ASSERT_TRUE(writer->add("README.txt", "three\nlines\nhere\n").ok());
  // A non-ASCII name with a compressible body: the script below expects DEFLATE (type 8) and the
  // UTF-8 flag for this entry alone.
  ASSERT_TRUE(writer->add("Réunions/Café – 2024.md", std::string(20'000, 'c')).ok());
  // Store is asked for explicitly, so Python must report compress_type 0 for this member.
  ASSERT_TRUE(writer->add("backup.bin", std::string(1000, '\x01'), Compression::Store).ok());
  writeFile(dir / "ours.zip", writer->finish().value());

  // Every member's CRC checks out, names come back as UTF-8 (flag bit 11 where it matters),
  // and the compression is the one asked for.
  const std::string script = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
for i in z.infolist():
    print(i.filename, i.compress_type, bool(i.flag_bits & 0x800), len(z.read(i)))
)";
  // A failing assert in the script makes the status non-zero, and the output is shown with the
  // failure.
  auto py = runProgram(kPython, {"-c", script, (dir / "ours.zip").string()});
  ASSERT_EQ(py.status, 0) << py.output;
  EXPECT_EQ(py.output,
            "README.txt 8 False 17\n"
            "Réunions/Café – 2024.md 8 True 20000\n"
            "backup.bin 0 False 1000\n");

  // unzip -t tests every member without extracting; the summary line is checked as well as the
  // exit status.
  auto unzip = runProgram("unzip", {"-t", (dir / "ours.zip").string()});
  EXPECT_EQ(unzip.status, 0) << unzip.output;
  EXPECT_NE(unzip.output.find("No errors detected"), std::string::npos) << unzip.output;
}

TEST(ZipInterop, ReadsArchivesPythonWrote) {
  vd::test::TempDir dir;
  // Stored, DEFLATE, a ZIP64 member, a UTF-8 name and a nested archive.
  const std::string script = R"(
import io, sys, zipfile
inner = io.BytesIO()
with zipfile.ZipFile(inner, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('deep/n.md', '# nested\n')
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr(zipfile.ZipInfo('stored.txt'), 'plain text')
    z.writestr('deflated.md', 'x' * 100000, compress_type=zipfile.ZIP_DEFLATED)
    with z.open('zip64.bin', 'w', force_zip64=True) as f:
        f.write(b'\0\1\2' * 1000)
    named = zipfile.ZipInfo('caf\u00e9.txt')
    z.writestr(named, 'utf-8 name')
    z.writestr('inner.zip', inner.getvalue())
)";
  auto py = runProgram(kPython, {"-c", script, (dir / "py.zip").string()});
  ASSERT_EQ(py.status, 0) << py.output;
  auto files = readAll(readFile(dir / "py.zip"));
  // Five members and no directories; the nested archive counts here as one ordinary member.
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(files["stored.txt"], "plain text");
  EXPECT_EQ(files["deflated.md"], std::string(100'000, 'x'));
  std::string pattern;
  // The length 3 is given because the literal holds NUL bytes that the C-string constructor would
  // stop at.
  for (int i = 0; i < 1000; ++i) pattern += std::string("\0\1\2", 3);
  EXPECT_EQ(files["zip64.bin"], pattern);
  EXPECT_EQ(files["café.txt"], "utf-8 name");
  // The inner archive's bytes go through readAll again, so nesting is read entirely from memory.
  EXPECT_EQ(readAll(files["inner.zip"])["deep/n.md"], "# nested\n");
}

TEST(ZipInterop, ReadsArchivesInfoZipWrote) {
  vd::test::TempDir dir;
  writeFile(dir / "src" / "Work" / "Plan.md", "# Plan\n");
  writeFile(dir / "src" / "Work" / "_attachments" / "Plan-1.png", std::string(4000, '\x89'));
  writeFile(dir / "src" / "top.md", "top");
  // zip runs from inside src on '.', so member names are relative, such as Work/Plan.md, with no
  // enclosing folder; -6 sets the compression level.
  auto zip = runProgram("sh", {"-c", "cd '" + (dir / "src").string() + "' && zip -q -r -6 ../iz.zip ."});
  ASSERT_EQ(zip.status, 0) << zip.output;
  auto reader = ZipReader::fromMemory(readFile(dir / "iz.zip"));
  ASSERT_TRUE(reader.ok());
  std::map<std::string, std::string> files;
  int folders = 0;
  for (const Entry& e : reader->entries()) {
    if (e.directory) {
      ++folders;
      continue;
    }
    // A 1 MiB limit is enough for the largest member, which is 4000 bytes.
    files[e.name] = reader->read(e, 1u << 20).value();
  }
  EXPECT_EQ(folders, 2);  // Work/ and Work/_attachments/
  // The three files are Plan.md, Plan-1.png and top.md; top.md is counted but its content is not
  // checked.
  EXPECT_EQ(files.size(), 3u);
  EXPECT_EQ(files["Work/Plan.md"], "# Plan\n");
  EXPECT_EQ(files["Work/_attachments/Plan-1.png"], std::string(4000, '\x89'));
}

}  // namespace
}  // namespace vd::zip
