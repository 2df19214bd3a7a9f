// The two export formats, member by member and element by element, read back by independent
// readers (Python's zipfile and yaml, xmllint) and by our own importers.
#include "core/exchange/archive_export.h"
#include "core/exchange/import/note_parsers.h"
#include "core/zip/zip_reader.h"
#include "tests/core/exchange/exchange_test_support.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>

namespace vd::exchange {
namespace {

using vd::test::runProgram;

// Builds a one-text paragraph node in the same shape the importers produce, so blocks can be
// compared whole.
json paragraph(const std::string& text) {
  return {{"type", "paragraph"}, {"content", json::array({{{"type", "text"}, {"text", text}}})}};
}
json image(const std::string& src, const std::string& alt = "pic") {
  return {{"type", "image"}, {"attrs", {{"src", src}, {"alt", alt}}}};
}
json doc(json blocks) { return {{"type", "doc"}, {"content", std::move(blocks)}}; }

// Two tiny but real images and one reference whose bytes are gone.
std::string pngBytes(char fill) { return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, fill); }
// Media keyed by source. `att:missing` is absent on purpose. `att:untyped` has no MIME type, and
// the expected archive still names it .webp.
const std::map<std::string, notes::MediaFile> kMedia = {
    {"att:one", {"image/png", pngBytes('a')}},
    {"slocal:two", {"image/png", pngBytes('b')}},
    {"att:jpeg", {"image/jpeg", "\xff\xd8\xff\xe0jpeg"}},
    {"att:untyped", {"", "RIFF....WEBPVP8 "}},
    {"att:voice", {"audio/webm", "\x1a\x45\xdf\xa3"}},
};
// A source not in the map fails with not_found, and the exporters must survive that failure.
notes::MediaFetch fetchFromMap() {
  return [](std::string_view src) -> Result<notes::MediaFile> {
    const auto it = kMedia.find(std::string(src));
    if (it == kMedia.end()) return Error::make("not_found", "gone");
    return it->second;
  };
}

// Five notes, each exercising one part of the export. The first carries one image of every kind:
// two stored, one missing, one on the web. The second has a title equal to the first once case is
// ignored, so it becomes "plan (2)". The third's name has to be stripped. The fourth has no title.
// The fifth quotes and escapes its fields, is pinned and archived, and has a source URL.
std::vector<ExportNote> sampleNotes() {
  std::vector<ExportNote> notes;
  ExportNote plan{"Plan", doc({paragraph("first"), image("att:one"), image("slocal:two"), image("att:missing"),
                               image("https://example.com/x.png", "web")}),
                  "Work", {}, "2024-03-01T08:15:00.000Z", "2024-03-02T09:00:00.000Z", false, false, std::nullopt};
  notes.push_back(plan);
  ExportNote plan2 = plan;
  plan2.title = "plan";  // the same name once case is ignored
  plan2.body = doc({paragraph("second"), image("att:jpeg"), image("att:untyped")});
  notes.push_back(plan2);
  notes.push_back({"a/b: c?", doc({paragraph("odd name")}), std::nullopt, {"x"}, "", "", false, false, std::nullopt});
  notes.push_back({"", doc({paragraph("nameless")}), std::nullopt, {}, "", "", false, false, std::nullopt});
  notes.push_back({"Quote \"this\" \\ and #5 100%", doc({paragraph("]]> inside"), image("att:voice")}), "Side: B",
                   {"work", "de \"q\""}, "2023-01-02T03:04:05.006Z", "2023-01-02T03:04:05.006Z", true, true,
                   "https://example.com/src?a=1&b=2"});
  return notes;
}

// With this nowMs the README says 2024-05-01T10:20:30.000Z, and the ENEX header says
// 20240501T102030Z.
ExportOptions optionsWith(std::vector<std::pair<std::size_t, std::size_t>>* progress = nullptr) {
  ExportOptions o;
  o.fetch = fetchFromMap();
  o.nowMs = 1714558830000;
  if (progress) o.onProgress = [progress](std::size_t done, std::size_t total) { progress->emplace_back(done, total); };
  return o;
}

// Reads each member with a limit of 1 MiB (1 << 20). It can also record the entries' order in the
// archive.
std::map<std::string, std::string> members(const std::string& archive, std::vector<std::string>* order = nullptr) {
  std::map<std::string, std::string> out;
  auto reader = zip::ZipReader::fromMemory(archive);
  EXPECT_TRUE(reader.ok());
  for (const auto& e : reader->entries()) {
    out[e.name] = reader->read(e, 1u << 20).value();
    if (order) order->push_back(e.name);
  }
  return out;
}

TEST(MarkdownExport, MembersNamesAndAttachments) {
  std::vector<std::pair<std::size_t, std::size_t>> progress;
  ExportOptions options = optionsWith(&progress);
  // The extra file is written last, after the README.
  options.extraFiles = {{"events.ics", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"}};
  auto result = exportMarkdownZip(sampleNotes(), options);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result->count, 5u);
  std::vector<std::string> order;
  auto files = members(result->bytes, &order);
  // Each note's attachments are written before its .md file and numbered per note. The missing
  // image and the web image get no attachment.
  EXPECT_EQ(order, (std::vector<std::string>{
                       "Work/_attachments/Plan-1.png", "Work/_attachments/Plan-2.png", "Work/Plan.md",
                       "Work/_attachments/plan (2)-1.jpg", "Work/_attachments/plan (2)-2.webp", "Work/plan (2).md",
                       "a b c.md", "Untitled.md", "Side B/Quote this and 5 100.md", "README.txt", "events.ics"}));
  EXPECT_EQ(files["Work/_attachments/Plan-1.png"], pngBytes('a'));
  EXPECT_EQ(files["Work/_attachments/Plan-2.png"], pngBytes('b'));
  // The missing image keeps its alt text with an empty target. The web URL is kept as it is.
  EXPECT_EQ(files["Work/Plan.md"],
            "---\ntitle: \"Plan\"\ncreated: 2024-03-01T08:15:00.000Z\nupdated: 2024-03-02T09:00:00.000Z\n---\n\n"
            "# Plan\n\nfirst\n\n![pic](_attachments/Plan-1.png)\n\n![pic](_attachments/Plan-2.png)\n\n![pic]()\n\n"
            "![web](https://example.com/x.png)\n");
  // URI-encoded, and the Markdown escapes the parentheses of the target.
  EXPECT_NE(files["Work/plan (2).md"].find("![pic](_attachments/plan%20\\(2\\)-1.jpg)"), std::string::npos)
      << files["Work/plan (2).md"];
  // Only the front matter of this note is pinned down here, as a prefix.
  EXPECT_PRED2([](const std::string& text, const std::string& start) { return text.starts_with(start); },
               files["Side B/Quote this and 5 100.md"],
            "---\ntitle: \"Quote \\\"this\\\" \\\\ and #5 100%\"\ncreated: 2023-01-02T03:04:05.006Z\n"
            "updated: 2023-01-02T03:04:05.006Z\ntags: [\"work\", \"de \\\"q\\\"\"]\npinned: true\narchived: true\n"
            "source: \"https://example.com/src?a=1&b=2\"\n---\n\n");
  EXPECT_EQ(files["README.txt"],
            "Exported from Verdalis on 2024-05-01T10:20:30.000Z\n"
            "5 notes. Folders are notebooks; front matter keeps titles, tags, dates and pin/archive state.\n"
            "Re-import this zip in Verdalis (Import & export) or open the .md files in any Markdown editor.\n");
  // Progress is reported once per note, and the last report is 5 of 5.
  EXPECT_EQ(progress.size(), 5u);
  EXPECT_EQ(progress.back(), (std::pair<std::size_t, std::size_t>{5, 5}));
}

TEST(MarkdownExport, PassesPythonZipfileUnzipAndYaml) {
  vd::test::TempDir dir;
  test::writeFile(dir / "export.zip", exportMarkdownZip(sampleNotes(), optionsWith()).value().bytes);
  // Deflated members, UTF-8 names, and front matter that YAML reads back as the note's fields.
  const std::string script = R"(
import sys, zipfile, yaml, json
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
assert all(i.compress_type == zipfile.ZIP_DEFLATED for i in z.infolist())
text = z.read('Side B/Quote this and 5 100.md').decode('utf-8')
meta = yaml.safe_load(text.split('---\n')[1])
print(json.dumps({k: (v if not hasattr(v, 'isoformat') else 'date') for k, v in meta.items()}, sort_keys=True))
)";
  auto py = runProgram("/usr/bin/python3", {"-c", script, (dir / "export.zip").string()});
  ASSERT_EQ(py.status, 0) << py.output;
  // YAML reads the timestamps as datetime values, which the script reduces to "date". The other
  // fields must come back as written.
  EXPECT_EQ(json::parse(py.output),
            json::parse(R"({"archived": true, "created": "date", "pinned": true, "source": "https://example.com/src?a=1&b=2",
                           "tags": ["work", "de \"q\""], "title": "Quote \"this\" \\ and #5 100%", "updated": "date"})"));
  auto unzip = runProgram("unzip", {"-t", (dir / "export.zip").string()});
  EXPECT_EQ(unzip.status, 0) << unzip.output;
}

TEST(MarkdownExport, RoundTripsThroughTheImporter) {
  const auto notes = sampleNotes();
  const std::string archive = exportMarkdownZip(notes, optionsWith()).value().bytes;
  // The archive goes in as a single chosen file under its export name.
  auto imported = parseImportFiles({{"verdalis-2024-05-01.zip", "verdalis-2024-05-01.zip", archive}}, {});
  ASSERT_TRUE(imported.ok()) << imported.error().message;
  // Every note, and the README as a note of its own (a restore leaves it out).
  ASSERT_EQ(imported->items.size(), notes.size() + 1);
  EXPECT_EQ(imported->items.back().title, "README");
  EXPECT_EQ(imported->kind, "markdown");
  EXPECT_TRUE(imported->skipped.empty()) << json(imported->skipped).dump();
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const ImportItem& item = imported->items[i];
    const ExportNote& note = notes[i];
    SCOPED_TRACE(note.title);
    // A note without a title comes back named after its file.
    EXPECT_EQ(item.title, note.title.empty() ? "Untitled" : note.title);
    EXPECT_EQ(item.tags, note.tags);
    // The notebook comes back as its folder name, so "Side: B" returns as "Side B".
    EXPECT_EQ(item.notebook, note.notebook ? std::optional(notes::archiveFileName(*note.notebook)) : std::nullopt);
    EXPECT_EQ(item.createdAt, note.createdAt.empty() ? std::nullopt : std::optional(note.createdAt));
    EXPECT_EQ(item.pinned, note.pinned);
    EXPECT_EQ(item.archived, note.archived);
    EXPECT_EQ(item.sourceUrl, note.sourceUrl);
  }
  // Images come back byte for byte, in order, as pending sources in the document.
  const ImportItem& plan = imported->items[0];
  // Two images only: neither the missing one nor the web one was stored in the archive.
  ASSERT_EQ(plan.images.size(), 2u);
  // Image keys combine the image's position in the note with its file name.
  EXPECT_EQ(plan.images.at("0:Plan-1.png").bytes, pngBytes('a'));
  EXPECT_EQ(plan.images.at("1:Plan-2.png").bytes, pngBytes('b'));
  const json& blocks = plan.doc["content"];
  EXPECT_EQ(blocks[0], paragraph("first"));
  EXPECT_EQ(blocks[1]["attrs"]["src"], "pending:0:Plan-1.png");
  EXPECT_EQ(blocks[2]["attrs"]["src"], "pending:1:Plan-2.png");
  // The image with an empty target does not come back as a block, so the web image is block 3.
  EXPECT_EQ(blocks[3]["attrs"]["src"], "https://example.com/x.png");
  EXPECT_EQ(imported->items[1].images.at("0:plan (2)-1.jpg").mime, "image/jpeg");
  EXPECT_EQ(imported->items[4].doc["content"][0], paragraph("]]> inside"));
}

TEST(EnexExport, WellFormedAndReadBack) {
  vd::test::TempDir dir;
  const auto notes = sampleNotes();
  auto result = exportEnex(notes, optionsWith());
  ASSERT_TRUE(result.ok());
  const std::string& enex = result->bytes;
  // The export starts with an XML declaration and a DOCTYPE naming en-export.
  EXPECT_TRUE(enex.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE en-export SYSTEM "));
  EXPECT_NE(enex.find("<en-export export-date=\"20240501T102030Z\" application=\"Verdalis\" version=\"1.0\">"),
            std::string::npos);
  EXPECT_TRUE(enex.ends_with("</note>\n</en-export>\n"));
  test::writeFile(dir / "all.enex", enex);
  // `--nonet` keeps xmllint from fetching the DTD.
  auto lint = runProgram("xmllint", {"--noout", "--nonet", (dir / "all.enex").string()});
  EXPECT_EQ(lint.status, 0) << lint.output;

  // Each note's ENML is a document of its own.
  auto parsed = runProgram("/usr/bin/python3", {"-c", R"(
import sys, xml.dom.minidom as m
d = m.parse(sys.argv[1])
for i, c in enumerate(d.getElementsByTagName('content')):
    open(sys.argv[2] + '/enml%d.xml' % i, 'w').write(''.join(n.data for n in c.childNodes))
)", (dir / "all.enex").string(), dir.path().string()});
  ASSERT_EQ(parsed.status, 0) << parsed.output;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    auto one = runProgram("xmllint", {"--noout", "--nonet", (dir / ("enml" + std::to_string(i) + ".xml")).string()});
    EXPECT_EQ(one.status, 0) << i << ": " << one.output;
  }

  auto items = parseEnex(enex, {});
  ASSERT_TRUE(items.ok());
  ASSERT_EQ(items->size(), notes.size());
  EXPECT_EQ((*items)[0].title, "Plan");
  // Index 3 is the note without a title.
  EXPECT_EQ((*items)[3].title, "Untitled");
  EXPECT_EQ((*items)[4].title, notes[4].title);
  EXPECT_EQ((*items)[4].tags, notes[4].tags);
  // The created time of 2023-01-02T03:04:05.006Z comes back with its .006 dropped.
  EXPECT_EQ((*items)[4].createdAt, "2023-01-02T03:04:05.000Z");  // the ENEX form keeps whole seconds
  EXPECT_EQ((*items)[4].sourceUrl, notes[4].sourceUrl);
  EXPECT_EQ((*items)[4].doc["content"][0], paragraph("]]> inside"));
  ASSERT_EQ((*items)[0].images.size(), 2u);
  // ENEX keys images by the MD5 of their bytes, not by position and name as the Markdown import
  // does.
  EXPECT_EQ((*items)[0].images.at(md5Hex(pngBytes('a'))).bytes, pngBytes('a'));
  EXPECT_EQ((*items)[0].doc["content"][1]["attrs"]["src"], "pending:" + md5Hex(pngBytes('a')));
}

}  // namespace
}  // namespace vd::exchange
