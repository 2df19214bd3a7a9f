// Times merging two edited copies of the largest bodies a merge reads: a note of 2,000 blocks
// and a paragraph of 2,000 lines. Prints the median processor time of several runs (so that a
// busy machine skews it little), its ratio to the 20 ms
// budget of one merge, and its ratio to a reference measured in the same run: writing the
// three bodies as canonical JSON once, the least any merge of them must do.
#include "core/store/hlc.h"
#include "core/store/merge_doc.h"
#include "core/store/merge_row.h"
#include "core/store/row.h"
#include "core/document/document.h"
#include "core/util/time.h"

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using vd::json;
constexpr double kBudgetMs = 20.0;
constexpr int kRuns = 15;

// Processor time of this thread, so that other programs sharing the machine do not count.
double threadMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double medianMs(const std::function<void()>& work) {
  std::vector<double> times;
  for (int run = 0; run < kRuns; ++run) {
    const double start = threadMs();
    work();
    times.push_back(threadMs() - start);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

json text(const std::string& value) { return {{"type", "text"}, {"text", value}}; }
json para(const std::string& value) { return {{"type", "paragraph"}, {"content", json::array({text(value)})}}; }
json doc(json blocks) { return {{"type", "doc"}, {"content", std::move(blocks)}}; }

// A sentence that reads like a note's line and differs from every other.
std::string sentence(const std::string& tag, std::size_t i) {
  return "Line " + std::to_string(i) + " of the " + tag + " notes about the trip to the coast, with times and places";
}

json noteBlocks(std::size_t n) {
  json blocks = json::array();
  for (std::size_t i = 0; i < n; ++i) blocks.push_back(para(sentence("meeting", i)));
  return blocks;
}

json paragraphOfLines(const std::vector<std::string>& lines) {
  json content = json::array();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) content.push_back({{"type", "hardBreak"}});
    content.push_back(text(lines[i]));
  }
  return doc(json::array({{{"type", "paragraph"}, {"content", content}}}));
}

struct Triple {
  const char* name;
  json base, local, server;
};

// Two copies of a 2,000-block note, each edited at `localAt` / `serverAt`.
Triple noteTriple(const char* name, const std::vector<std::size_t>& localAt,
                  const std::vector<std::size_t>& serverAt) {
  const json blocks = noteBlocks(vd::store::MERGE_MAX_ITEMS);
  json local = blocks;
  json server = blocks;
  for (std::size_t at : localAt) local[at] = para("edited here " + std::to_string(at));
  for (std::size_t at : serverAt) server[at] = para("edited there " + std::to_string(at));
  return {name, doc(blocks), doc(local), doc(server)};
}

// Two copies of a paragraph of 2,000 lines, each edited at the given lines.
Triple paragraphTriple(const char* name, const std::vector<std::size_t>& localAt,
                       const std::vector<std::size_t>& serverAt) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < vd::store::MERGE_MAX_ITEMS; ++i) lines.push_back(sentence("packing", i));
  std::vector<std::string> local = lines;
  std::vector<std::string> server = lines;
  for (std::size_t at : localAt) local[at] = "edited here " + std::to_string(at);
  for (std::size_t at : serverAt) server[at] = "edited there " + std::to_string(at);
  return {name, paragraphOfLines(lines), paragraphOfLines(local), paragraphOfLines(server)};
}

json noteRow(const json& body, const std::string& bodyClock) {
  json row = vd::store::ROW_DEFAULTS("notes");
  row.update({{"id", "0e6f1c2a-3b4d-4e5f-8a6b-7c8d9e0f1a2b"}, {"workspace_id", "bench"}, {"version", 2},
              {"title", "Trip"}, {"body", body}, {"body_text", vd::notes::docToText(body)},
              {"clocks", {{"body", bodyClock}}}});
  return row;
}

}  // namespace

int main() {
  const std::vector<Triple> triples = {
      // Edits within 1,400 blocks of each other on each side: every comparison fits the limit.
      noteTriple("note, 2,000 blocks, edits 300..1,700", {300, 900, 1300}, {400, 1100, 1700}),
      // Each side's edits 1,491 blocks apart need a 1,491 x 1,491 table, past the cell limit.
      noteTriple("note, 2,000 blocks, edits 10..1,990", {10, 1500}, {500, 1990}),
      paragraphTriple("paragraph, 2,000 lines, edits 300..1,700", {300, 900, 1300}, {400, 1100, 1700}),
      paragraphTriple("paragraph, 2,000 lines, edits 10..1,990", {10, 1500}, {500, 1990}),
  };
  vd::ManualClock clock;
  vd::store::Hlc hlc("benchnod", clock);

  std::printf("%-44s %10s %9s %11s %12s %s\n", "merge", "median ms", "/ 20 ms", "reference", "/ reference",
              "outcome");
  for (const Triple& t : triples) {
    const double reference = medianMs([&] {
      const std::size_t size = vd::store::canonicalJson(t.base).size() + vd::store::canonicalJson(t.local).size() +
                               vd::store::canonicalJson(t.server).size();
      if (size == 0) std::abort();
    });
    std::string outcome;
    const double doc = medianMs([&] {
      const vd::Result<json> merged = vd::store::mergeDoc(t.base, t.local, t.server);
      outcome = merged.ok() ? "merged" : merged.error().code;
    });
    std::printf("%-44s %10.2f %9.2f %11.2f %12.2f %s\n", (std::string("mergeDoc: ") + t.name).c_str(), doc,
                doc / kBudgetMs, reference, doc / reference, outcome.c_str());

    json local = noteRow(t.local, "1700000000002-0000-localaaa");
    local["_base"] = {{"version", 1}, {"body", t.base}, {"clocks", {{"body", "1700000000001-0000-baseaaaa"}}}};
    const json server = noteRow(t.server, "1700000000003-0000-serveraa");
    const double row = medianMs([&] {
      const vd::store::RowMerge merged = vd::store::mergeRow("notes", local, server, hlc, clock);
      outcome = merged.conflictCopy ? "conflict copy" : "merged";
    });
    std::printf("%-44s %10.2f %9.2f %11.2f %12.2f %s\n", (std::string("mergeRow: ") + t.name).c_str(), row,
                row / kBudgetMs, reference, row / reference, outcome.c_str());
  }
  return 0;
}
