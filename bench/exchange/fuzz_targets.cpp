// libFuzzer entry points for every parser of the exchange code. One source, one target per
// FUZZ_TARGET_* definition (bench/exchange/CMakeLists.txt). Whatever comes in, the parsers
// must answer an item or an error: a crash, a leak, a sanitizer report or a hang is a finding.
#include "core/exchange/backup.h"
#include "core/exchange/import/import_files.h"
#include "core/exchange/import/note_parsers.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace vd::exchange;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
#if defined(FUZZ_TARGET_fuzz_import_files)
  (void)parseImportFiles({{"input.zip", "input.zip", input}}, {});
#elif defined(FUZZ_TARGET_fuzz_enex)
  (void)parseEnex(input, {});
#elif defined(FUZZ_TARGET_fuzz_markdown)
  NoteFileOptions options;
  options.name = "input.md";
  (void)parseMarkdown(input, options);
#elif defined(FUZZ_TARGET_fuzz_html_note)
  NoteFileOptions options;
  options.name = "input.html";
  options.source = "html";
  (void)parseHtmlNote(input, options);
#elif defined(FUZZ_TARGET_fuzz_keep_json)
  auto parsed = parseJsonNote(input);
  if (parsed.ok()) (void)parseKeepNote(*parsed, nullptr);
#elif defined(FUZZ_TARGET_fuzz_open_backup)
  // The smallest count keeps each run short; the header checks come first either way.
  (void)openBackup(input, "fuzzing passphrase");
#endif
  return 0;
}
