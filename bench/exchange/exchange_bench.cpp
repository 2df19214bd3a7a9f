// Export, import and backup, each against a tool that does only part of the job, measured in
// the same run so the ratios hold on a busy machine:
//   - the Markdown export of 10,000 notes (about 2 KB each) with 1,000 images, against
//     `zip -r -6` of the same files already on disk;
//   - sealing and opening 500 MB, against `openssl speed -evp aes-256-gcm`;
//   - the passphrase key at 600,000 rounds, against `openssl kdf ... PBKDF2`;
//   - reading a 5,000-note ENEX file, against pugixml alone on the same text;
//   - reading a Notion-shaped archive, against cmark-gfm alone on the same Markdown;
//   - the peak memory of each, against its input size (each runs in a child process);
//   - cmark-gfm's time on the shapes that grow it faster than the text.
// Build with the release preset:  exchange_bench [scale, default 1.0]
#include "core/crypto/kdf.h"
#include "core/exchange/archive_export.h"
#include "core/exchange/backup.h"
#include "core/exchange/import/import_files.h"
#include "core/exchange/import/note_parsers.h"
#include "core/zip/zip_writer.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <pugixml.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

namespace {

using namespace vd;
using namespace vd::exchange;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Wall-clock time of one call.
double seconds(const std::function<void()>& fn) {
  const auto start = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The shortest of the given number of runs. It starts high, so the first run always counts.
double best(int rounds, const std::function<void()>& fn) {
  double b = 1e100;
  for (int i = 0; i < rounds; ++i) b = std::min(b, seconds(fn));
  return b;
}

// A line of /proc/self/status ("VmRSS", "VmHWM") in bytes.
double statusBytes(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field)) return std::atof(line.c_str() + line.find(':') + 1) * 1024;
  }
  return 0;
}

// The memory fn adds at its peak, run in a child process of its own: the child's high-water
// mark starts at what it inherited, so that is taken off.
double peakBytes(const std::function<void()>& fn) {
  int fds[2];
  // One double comes back through the pipe. If the child dies before writing it, read gets nothing
  // and 0 is returned. The same happens if the pipe cannot be made.
  if (pipe(fds) != 0) return 0;
  const pid_t pid = fork();
  if (pid == 0) {
    const double before = statusBytes("VmRSS");
    fn();
    const double added = statusBytes("VmHWM") - before;
    (void)!write(fds[1], &added, sizeof added);
    // _exit leaves out exit handlers and destructors of the state the child copied from the
    // parent.
    _exit(0);
  }
  close(fds[1]);
  double added = 0;
  (void)!read(fds[0], &added, sizeof added);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return added;
}

// Wall time of a shell command, including the shell's own start-up. A failing command is reported,
// but its time is still returned.
double shellSeconds(const std::string& command) {
  return seconds([&] {
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
  });
}

// Appends random words from the 16 until the text reaches bytes, so it can run over by one word
// and separator. About one word in twelve ends a paragraph with ".\n\n".
std::string words(std::mt19937& rng, std::size_t bytes) {
  static const char* kWords[] = {"note", "plan", "meeting", "review", "draft", "idea", "budget", "travel",
                                 "project", "list", "today", "later", "call", "design", "write", "read"};
  std::string s;
  while (s.size() < bytes) {
    s += kWords[rng() % 16];
    s += (rng() % 12 == 0) ? ".\n\n" : " ";
  }
  return s;
}

// Splits the text at blank lines into paragraph nodes, then appends one image node per source.
json docOf(const std::string& text, const std::vector<std::string>& images) {
  json content = json::array();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\n\n", start);
    if (end == std::string::npos) end = text.size();
    content.push_back({{"type", "paragraph"}, {"content", json::array({{{"type", "text"}, {"text", text.substr(start, end - start)}}})}});
    // Skips the "\n\n" separator. At the end of the text, start passes size and the loop stops.
    start = end + 2;
  }
  for (const auto& src : images) content.push_back({{"type", "image"}, {"attrs", {{"src", src}, {"alt", "photo"}}}});
  return {{"type", "doc"}, {"content", content}};
}

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Registers the GFM extensions once, through a static initializer. It then attaches four
// extensions and renders with CMARK_OPT_UNSAFE so raw HTML is kept. The rendered string and all
// cmark objects are freed before returning.
std::string cmarkHtml(const std::string& md) {
  static bool once = (cmark_gfm_core_extensions_ensure_registered(), true);
  (void)once;
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_UNSAFE);
  for (const char* name : {"table", "strikethrough", "autolink", "tasklist"}) {
    cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
  }
  cmark_parser_feed(parser, md.data(), md.size());
  cmark_node* doc = cmark_parser_finish(parser);
  char* html = cmark_render_html(doc, CMARK_OPT_UNSAFE, cmark_parser_get_syntax_extensions(parser));
  std::string out(html);
  free(html);
  cmark_node_free(doc);
  cmark_parser_free(parser);
  return out;
}

void line(const char* what, double ours, double reference, const char* aim) {
  // The ratio here is ours / reference, so below 1 means ours is faster.
  std::printf("%-44s %9.3f s  reference %9.3f s  ratio %5.2fx  (aim %s)\n", what, ours, reference, ours / reference, aim);
}

void memory(const char* what, double peak, double input) {
  std::printf("%-44s peak %7.1f MB added  input %7.1f MB  ratio %5.2fx  (aim under 3x)\n", what,
              peak / 1e6, input / 1e6, peak / input);
}

}  // namespace

int main(int argc, char** argv) {
  // scale multiplies the note count. The crypto and ENEX sizes use min(scale, 1.0), so they never
  // grow past full size.
  const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
  std::mt19937 rng(7);
  const fs::path dir = fs::temp_directory_path() / ("verdalis-exchange-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);

  // ---- the corpus: notes of about 2 KB, one image in ten notes ----------------------------
  const std::size_t noteCount = static_cast<std::size_t>(10'000 * scale);
  std::map<std::string, notes::MediaFile> media;
  std::vector<ExportNote> notes;
  double inputBytes = 0;
  for (std::size_t i = 0; i < noteCount; ++i) {
    std::vector<std::string> images;
    // Every tenth note gets a 30,000-byte image of random bytes. At scale 1 that is 1,000 images,
    // 30 MB.
    if (i % 10 == 0) {
      std::string bytes(30'000, '\0');
      for (auto& b : bytes) b = static_cast<char>(rng());  // photos do not compress
      const std::string src = "att:" + std::to_string(i);
      media[src] = {"image/jpeg", bytes};
      images.push_back(src);
      inputBytes += bytes.size();
    }
    const std::string text = words(rng, 2000);
    // inputBytes counts note text and image bytes, not titles or other fields.
    inputBytes += text.size();
    notes.push_back({"Note " + std::to_string(i), docOf(text, images), "Notebook " + std::to_string(i % 20), {"tag"},
                     "2024-01-01T00:00:00.000Z", "2024-01-02T00:00:00.000Z", false, false, std::nullopt});
  }
  ExportOptions options;
  options.nowMs = 1'700'000'000'000;
  // media.at throws for an unknown source. Every image source placed in the notes was first stored
  // in media.
  options.fetch = [&](std::string_view src) -> Result<notes::MediaFile> { return media.at(std::string(src)); };

  // ---- export against zip -r -6 of the same files ------------------------------------------
  std::string archive;
  const double ours = best(3, [&] { archive = exportMarkdownZip(notes, options).value().bytes; });
  {
    auto reader = zip::ZipReader::fromMemory(archive);
    // Unpacks our own archive, so zip compresses exactly the files we wrote. Entries up to 1 GiB
    // are read.
    for (const auto& e : reader->entries()) writeFile(dir / "tree" / e.name, reader->read(e, 1ull << 30).value());
  }
  // The old archive is removed before each of the three runs, so zip builds a fresh archive rather
  // than updating one.
  const double zipTool = std::min({shellSeconds("cd '" + (dir / "tree").string() + "' && rm -f ../ref.zip && zip -q -r -6 ../ref.zip ."),
                                   shellSeconds("cd '" + (dir / "tree").string() + "' && rm -f ../ref.zip && zip -q -r -6 ../ref.zip ."),
                                   shellSeconds("cd '" + (dir / "tree").string() + "' && rm -f ../ref.zip && zip -q -r -6 ../ref.zip .")});
  std::printf("export: %zu notes, %zu images, %.1f MB in, archive %.1f MB (zip -r -6: %.1f MB)\n", notes.size(),
              media.size(), inputBytes / 1e6, archive.size() / 1e6, fs::file_size(dir / "ref.zip") / 1e6);
  line("Markdown export vs zip -r -6", ours, zipTool, "within 1.5x");
  memory("Markdown export", peakBytes([&] { (void)exportMarkdownZip(notes, options); }), inputBytes);

  // ---- seal and open 500 MB against openssl speed; PBKDF2 against openssl kdf ----------------
  {
    const std::size_t size = static_cast<std::size_t>(500e6 * std::min(scale, 1.0));
    std::string payload(size, '\0');
    // Only one byte in each 4,096 is random; the rest stay zero.
    for (std::size_t i = 0; i < size; i += 4096) payload[i] = static_cast<char>(rng());
    std::string sealed;
    // The key derivation is timed on its own first and subtracted from the seal and open times,
    // which are reported without the key.
    const double kdf = best(3, [&] { (void)crypto::passphraseKey("bench passphrase", crypto::asBytes("0123456789abcdef"), 600'000); });
    const double seal = best(2, [&] { sealed = sealBackup(payload, "bench passphrase").value(); }) - kdf;
    const double open = best(2, [&] { (void)openBackup(sealed, "bench passphrase").value(); }) - kdf;
    FILE* pipe = popen("openssl speed -evp aes-256-gcm -bytes 16384 -seconds 3 2>/dev/null", "r");
    double kilobytes = 0;
    char buffer[512];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) {
      const std::string text(buffer);
      if (text.starts_with("AES-256-GCM") || text.starts_with("aes-256-gcm")) {
        // find_last_not_of(" k\n") lands on the last digit of the final column, and the space
        // before it starts the number. For example, "... 4521234.56k" gives 4,521,234.56 thousand
        // bytes per second.
        kilobytes = std::strtod(text.c_str() + text.find_last_of(' ', text.find_last_not_of(" k\n")) + 1, nullptr);
      }
    }
    if (pipe) pclose(pipe);
    // The time openssl speed would need for the same payload. For example, 500e6 bytes at 4e9
    // bytes/s is 0.125 s.
    const double reference = static_cast<double>(size) / (kilobytes * 1000);
    line("seal 500 MB (without the key) vs openssl speed", seal, reference, "0.8x of its speed or better");
    line("open 500 MB (without the key) vs openssl speed", open, reference, "0.8x of its speed or better");
    // The shorter of two runs. Each includes starting the openssl process.
    const double kdfTool = std::min(
        {shellSeconds("openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:bench -kdfopt salt:0123456789abcdef "
                      "-kdfopt iter:600000 PBKDF2 > /dev/null"),
         shellSeconds("openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:bench -kdfopt salt:0123456789abcdef "
                      "-kdfopt iter:600000 PBKDF2 > /dev/null")});
    line("PBKDF2 600,000 rounds vs openssl kdf", kdf, kdfTool, "0.8x of its speed or better");
    // The peak of opening is compared with the sealed size, not the payload size.
    memory("open 500 MB", peakBytes([&] { (void)openBackup(sealed, "bench passphrase"); }),
           static_cast<double>(sealed.size()));
  }

  // ---- a 5,000-note ENEX file against pugixml alone -------------------------------------------
  {
    const std::size_t count = static_cast<std::size_t>(5000 * std::min(scale, 1.0));
    std::string enex = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<en-export>\n";
    for (std::size_t i = 0; i < count; ++i) {
      std::string body;
      const std::string text = words(rng, 2000);
      std::size_t start = 0;
      while (start < text.size()) {
        std::size_t end = text.find("\n\n", start);
        if (end == std::string::npos) end = text.size();
        body += "<div>" + text.substr(start, end - start) + "</div>";
        start = end + 2;
      }
      // Each note holds an en-note inside CDATA, with one div per paragraph and one checked to-do
      // item.
      enex += "<note><title>Note " + std::to_string(i) + "</title><content><![CDATA[<?xml version=\"1.0\"?><en-note>" + body +
              "<div><en-todo checked=\"true\"/>done</div></en-note>]]></content><created>20240101T000000Z</created>"
              "<tag>t</tag></note>\n";
    }
    enex += "</en-export>\n";
    const double oursEnex = best(3, [&] { (void)parseEnex(enex, {}).value(); });
    const double pugi = best(3, [&] {
      // load_buffer_inplace rewrites the buffer it parses, so each round works on a fresh copy.
      // The copy's time is part of the pugixml figure.
      std::string copy = enex;
      pugi::xml_document doc;
      (void)doc.load_buffer_inplace(copy.data(), copy.size());
    });
    std::printf("ENEX: %zu notes, %.1f MB\n", count, enex.size() / 1e6);
    line("ENEX import vs pugixml alone", oursEnex, pugi, "within 3x");
    memory("ENEX import", peakBytes([&] { (void)parseEnex(enex, {}); }), static_cast<double>(enex.size()));

    // ---- a Notion-shaped archive against cmark-gfm alone ------------------------------------
    auto writer = zip::ZipWriter::create().value();
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < count; ++i) {
      // Each page has a heading, prose, a task list and a table, so the table and tasklist
      // extensions both get used.
      std::string md = "# Page " + std::to_string(i) + "\n\n" + words(rng, 2000) + "\n\n- [x] done\n- [ ] open\n\n| a | b |\n|---|---|\n| 1 | 2 |\n";
      texts.push_back(md);
      (void)writer.add("Export/Space 0123456789abcdef0123456789abcdef/Page " + std::to_string(i) +
                           " 0123456789abcdef0123456789abcdef.md",
                       md);
    }
    const std::string notion = writer.finish().value();
    const double oursNotion = best(3, [&] { (void)parseImportFiles({{"Export.zip", "Export.zip", notion}}, {}).value(); });
    const double cmark = best(3, [&] {
      // Renders every page separately, as the import meets them one file at a time.
      for (const auto& t : texts) (void)cmarkHtml(t);
    });
    std::printf("Notion archive: %zu pages, %.1f MB zipped\n", count, notion.size() / 1e6);
    line("Notion import vs cmark-gfm alone", oursNotion, cmark, "within 3x");
    memory("Notion import", peakBytes([&] { (void)parseImportFiles({{"Export.zip", "Export.zip", notion}}, {}); }),
           static_cast<double>(notion.size()));
  }

  // ---- cmark-gfm on the shapes that grow it faster than the text -------------------------------
  std::printf("cmark-gfm 0.29.0.gfm.6 on hostile shapes (Markdown files above 8 MiB are not read):\n");
  for (std::size_t n : {1000u, 10'000u, 100'000u}) {
    const std::string quotes(n, '>');
    const std::string brackets = std::string(n, '[') + "x" + std::string(n, ']');
    std::string table;
    // Columns and rows are both min(n / 10, 1000). For example, n = 1,000 gives 100 x 100. At n =
    // 10,000 the cap applies: 1,000 columns of 4,001-character rows over 1,002 lines, about 4.0
    // MB.
    const std::size_t cols = std::min<std::size_t>(n / 10, 1000);
    std::string row = "|", rule = "|";
    for (std::size_t i = 0; i < cols; ++i) {
      row += " c |";
      rule += "---|";
    }
    table = row + "\n" + rule + "\n";
    for (std::size_t i = 0; i < cols; ++i) table += row + "\n";
    // Each shape is timed once, not as the best of several runs.
    std::printf("  n=%-7zu  '>' x n: %7.3f s   brackets x n: %7.3f s   table %zu x %zu (%.1f MB): %7.3f s\n", n,
                seconds([&] { (void)cmarkHtml(quotes); }), seconds([&] { (void)cmarkHtml(brackets); }), cols, cols,
                table.size() / 1e6, seconds([&] { (void)cmarkHtml(table); }));
  }
  // The scratch folder is removed only when the run gets this far.
  fs::remove_all(dir);
  return 0;
}
