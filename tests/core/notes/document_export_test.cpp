// Single-note downloads: Markdown and HTML against golden files, escaping of hostile content,
// file names, and embedding of attachments.
#include "core/document/document.h"
#include "core/notes/document_export.h"
#include "core/util/text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace vd::notes {
namespace {

std::string dataFile(const std::string& name) {
  std::ifstream in(std::string(VERDALIS_SOURCE_DIR) + "/tests/core/notes/data/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

json doc(std::string_view blocks) {
  return json::parse(R"({"type":"doc","content":[)" + std::string(blocks) + "]}");
}

// As the archive writes them: attachments become relative paths, web addresses stay.
std::string archiveTarget(std::string_view src) {
  if (src.starts_with("att:")) return "media/" + std::string(src.substr(4)) + ".bin";
  if (src.starts_with("slocal:")) return "media/" + std::string(src.substr(7)) + ".bin";
  return std::string(src);
}

TEST(DocumentExport, FixtureMatchesGoldenMarkdownAndHtml) {
  const json fixture = json::parse(dataFile("document_fixture.json"));
  EXPECT_EQ(noteToMarkdown("Trip plan", fixture, archiveTarget), dataFile("document_fixture.md"));
  EXPECT_EQ(noteToHtml("Trip plan", fixture, archiveTarget), dataFile("document_fixture.html"));
}

TEST(DocumentExport, HtmlEscapesEveryTextAndAttribute) {
  const json hostile = doc(R"J(
    {"type":"paragraph","content":[
      {"type":"text","text":"run","marks":[{"type":"link","attrs":{"href":"javascript:alert(1)"}}]},
      {"type":"text","text":"case","marks":[{"type":"link","attrs":{"href":"JaVaScRiPt:alert(1)"}}]},
      {"type":"text","text":"quote","marks":[{"type":"link","attrs":{"href":"https://x\" onmouseover=\"alert(1)"}}]},
      {"type":"text","text":"<script>alert('t')</script>"}]},
    {"type":"image","attrs":{"src":"x\" onerror=\"alert(1)","alt":"\"><script>alert(2)</script>"}},
    {"type":"codeBlock","content":[{"type":"text","text":"</code></pre><script>alert(3)</script>"}]},
    {"type":"audio","attrs":{"src":"\"><img src=x onerror=alert(4)>"}},
    {"type":"orderedList","attrs":{"start":"1\"><script>"},"content":[]},
    {"type":"heading","attrs":{"level":"<h1>"},"content":[{"type":"text","text":"&amp;"}]})J");
  const std::string html = noteToHtml("</title><script>alert(0)</script>", hostile, archiveTarget);
  EXPECT_EQ(html.find("<script"), std::string::npos) << html;
  EXPECT_EQ(html.find("javascript:"), std::string::npos);
  EXPECT_EQ(html.find("JaVaScRiPt:"), std::string::npos);
  EXPECT_EQ(html.find("\" onerror="), std::string::npos);
  EXPECT_EQ(html.find("\" onmouseover="), std::string::npos);
  EXPECT_EQ(html.find("<img src=x"), std::string::npos);
  EXPECT_NE(html.find("<title>&lt;/title&gt;&lt;script&gt;alert(0)&lt;/script&gt;</title>"), std::string::npos);
  EXPECT_NE(html.find(R"(<a href="#" rel="noopener noreferrer">run</a>)"), std::string::npos);
  EXPECT_NE(html.find(R"J(<a href="https://x&quot; onmouseover=&quot;alert(1)" rel="noopener noreferrer">quote</a>)J"),
            std::string::npos);
  EXPECT_NE(html.find("<ol start=\"1\"></ol>"), std::string::npos);
  EXPECT_NE(html.find("<h1>&amp;amp;</h1>"), std::string::npos);
  EXPECT_NE(noteToHtml("", hostile, archiveTarget).find("<title>Note</title><style>"), std::string::npos);
}

TEST(DocumentExport, MarkdownCannotBeBrokenOutOf) {
  const json hostile = doc(R"J(
    {"type":"paragraph","content":[
      {"type":"text","text":"x","marks":[{"type":"link","attrs":{"href":"https://a) [y](javascript:alert(1)"}}]},
      {"type":"text","text":" "},
      {"type":"text","text":"z","marks":[{"type":"link","attrs":{"href":"javascript:alert(1)"}}]},
      {"type":"text","text":" "},
      {"type":"text","text":"``tick``","marks":[{"type":"code"}]}]},
    {"type":"image","attrs":{"src":"https://h/a b).png","alt":"al]t\\"}},
    {"type":"codeBlock","attrs":{"language":"js\n# injected"},"content":[{"type":"text","text":"````\nx"}]},
    {"type":"heading","attrs":{"level":1000000000},"content":[{"type":"text","text":"deep"}]})J");
  const std::string md = docToMarkdown(hostile, archiveTarget);
  EXPECT_EQ(md,
            "[x](https://a\\)%20[y]\\(javascript:alert\\(1\\)) [z](#) ``` ``tick`` ```\n\n"
            "![alt\\\\](https://h/a%20b\\).png)\n\n"
            "`````\n````\nx\n`````\n\n"
            "###### deep\n\n");
}

TEST(DocumentExport, ListsIndentNestedBlocksUnderTheirItem) {
  const json d = doc(R"({"type":"orderedList","attrs":{"start":10},"content":[
      {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]},
        {"type":"codeBlock","content":[{"type":"text","text":"code\nlines"}]}]},
      {"type":"listItem","content":[{"type":"bulletList","content":[
        {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"only nested"}]}]}]}]}]})");
  EXPECT_EQ(noteToMarkdown("", d, archiveTarget),
            "10. a\n\n    ```\n    code\n    lines\n    ```\n11. \n    - only nested\n");
}

TEST(DocumentExport, FileNames) {
  const struct {
    const char* title;
    ExportFormat format;
    const char* name;
  } cases[] = {
      {"a/b: c?", ExportFormat::Markdown, "a b c.md"},
      {"Report <2025> \"final\" | v2*", ExportFormat::Html, "Report 2025 final v2.html"},
      {"", ExportFormat::Markdown, "note.md"},
      {" /\\:*? ", ExportFormat::Html, "note.html"},
      {"tab\there\x01x", ExportFormat::Markdown, "tab here x.md"},
      {"Über café", ExportFormat::Markdown, "Über café.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(exportFileName(c.title, c.format), c.name) << c.title;

  // 79 letters then an emoji: the emoji would straddle 80 units and is left out whole.
  const std::string longTitle = std::string(79, 'x') + "😀tail";
  EXPECT_EQ(exportFileName(longTitle, ExportFormat::Markdown), std::string(79, 'x') + ".md");
  EXPECT_EQ(exportFileName(std::string(100, 'y'), ExportFormat::Markdown), std::string(80, 'y') + ".md");
}

TEST(DocumentExport, ExportNoteEmbedsAttachmentsAndSurvivesMissingOnes) {
  const json note = {
      {"title", "Trip"},
      {"body", doc(R"({"type":"image","attrs":{"src":"att:ok","alt":"ok"}},
                      {"type":"image","attrs":{"src":"att:ok","alt":"again"}},
                      {"type":"image","attrs":{"src":"slocal:gone","alt":"gone"}},
                      {"type":"audio","attrs":{"src":"slocal:voice","duration":5}},
                      {"type":"image","attrs":{"src":"https://example.com/p.png","alt":"web"}})")}};
  std::map<std::string, int> fetched;
  const MediaFetch fetch = [&](std::string_view ref) -> Result<MediaFile> {
    ++fetched[std::string(ref)];
    if (ref == "att:ok") return MediaFile{"image/png", "\x89PNG"};
    if (ref == "slocal:voice") return MediaFile{"bad mime\"", "ab"};
    return Error::make("not_found", "no such file");
  };

  const ExportedNote md = exportNote(note, ExportFormat::Markdown, fetch);
  EXPECT_EQ(md.name, "Trip.md");
  EXPECT_EQ(md.mime, "text/markdown;charset=utf-8");
  EXPECT_EQ(md.content,
            "# Trip\n\n![ok](data:image/png;base64,iVBORw==)\n\n![again](data:image/png;base64,iVBORw==)\n\n"
            "![gone]()\n\n🎤 Voice note (0:05)\n\n![web](https://example.com/p.png)\n");
  // The unreadable picture is named by its alt text and counted, so the user can be told.
  EXPECT_EQ(md.toJson(), (json{{"name", "Trip.md"}, {"size", md.content.size()}, {"missing", 1}}));
  EXPECT_EQ(fetched, (std::map<std::string, int>{{"att:ok", 1}, {"slocal:gone", 1}, {"slocal:voice", 1}}));

  const ExportedNote html = exportNote(note, ExportFormat::Html, fetch);
  EXPECT_EQ(html.name, "Trip.html");
  EXPECT_EQ(html.mime, "text/html;charset=utf-8");
  EXPECT_NE(html.content.find(R"(<img src="" alt="gone">)"), std::string::npos);
  EXPECT_NE(html.content.find(R"(<audio controls src="data:application/octet-stream;base64,YWI="></audio>)"),
            std::string::npos);

  // A note without a body or title still downloads.
  const ExportedNote empty = exportNote(json{{"body", nullptr}}, ExportFormat::Markdown, nullptr);
  EXPECT_EQ(empty.name, "note.md");
  EXPECT_EQ(empty.content, "\n");
}

}  // namespace
}  // namespace vd::notes
