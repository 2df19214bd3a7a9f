// Throughput of docToText and taskItems, which run on every write of a note and for every note
// when a workspace opens: on one 1 MB document and on 10,000 small ones. Sizes are the bytes of
// the documents as JSON text. Each figure comes with its ratio to a reference measured in the
// same run: parsing the same JSON text, which every load of a body does anyway. Times are the
// median CPU time of 9 runs.
#include "core/document/document.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using vd::json;
constexpr int kRuns = 9;
constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();

// CPU time of this thread, so a busy machine slows the figures less than wall time would.
double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double medianSeconds(const std::function<void()>& work) {
  std::vector<double> times;
  for (int run = 0; run < kRuns; ++run) {
    const double start = cpuSeconds();
    work();
    times.push_back(cpuSeconds() - start);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

json text(const std::string& value, json marks = nullptr) {
  json node = {{"type", "text"}, {"text", value}};
  if (!marks.is_null()) node["marks"] = std::move(marks);
  return node;
}

json paragraph(json inlines) { return {{"type", "paragraph"}, {"content", std::move(inlines)}}; }

json task(const std::string& label, bool checked, json nested = nullptr) {
  json content = json::array({paragraph(json::array({text(label)}))});
  if (!nested.is_null()) content.push_back(std::move(nested));
  return {{"type", "taskItem"}, {"attrs", {{"checked", checked}}}, {"content", std::move(content)}};
}

// One screenful of a typical note: a heading, prose with marks and a link, a nested task list
// with due dates and reminders, a bullet list, a code block.
json section(std::size_t i) {
  const std::string n = std::to_string(i);
  json blocks = json::array();
  blocks.push_back({{"type", "heading"}, {"attrs", {{"level", 2}}}, {"content", {text("Section " + n)}}});
  blocks.push_back(paragraph(json::array(
      {text("Notes from the meeting about the coast trip, part " + n + ", with "),
       text("bold ideas", json::array({{{"type", "bold"}}})), text(" and a "),
       text("link", json::array({{{"type", "link"}, {"attrs", {{"href", "https://example.com/" + n}}}}})),
       {{"type", "hardBreak"}}, text("Café, ümlaut and 😀 emoji keep the text honest.")})));
  json nested = {{"type", "taskList"},
                 {"content", {task("Pack the bag ⏰ 2025-02-28 09:00", false), task("Buy tickets", true)}}};
  blocks.push_back({{"type", "taskList"},
                    {"content", {task("Book the hotel 📅 2025-03-0" + std::to_string(1 + i % 9), i % 2 == 0,
                                      std::move(nested)),
                                 task("Call Anna about the car", false)}}});
  blocks.push_back({{"type", "bulletList"},
                    {"content", {{{"type", "listItem"}, {"content", {paragraph({text("first point " + n)})}}},
                                 {{"type", "listItem"}, {"content", {paragraph({text("second point")})}}}}}});
  blocks.push_back({{"type", "codeBlock"}, {"attrs", {{"language", "cpp"}}},
                    {"content", {text("int total = " + n + ";\nreturn total * 2;")}}});
  return blocks;
}

json documentOfSize(std::size_t bytes) {
  json blocks = json::array();
  for (std::size_t i = 0, size = 0; size < bytes; ++i) {
    for (json& block : section(i)) {
      size += block.dump().size() + 1;
      blocks.push_back(std::move(block));
    }
  }
  return {{"type", "doc"}, {"content", std::move(blocks)}};
}

void report(const char* what, double megabytes, double seconds, double referenceSeconds) {
  std::printf("  %-34s %9.1f MB/s   %5.2fx parse\n", what, megabytes / seconds, referenceSeconds / seconds);
}

void measure(const char* title, const std::vector<json>& docs) {
  std::vector<std::string> texts;
  double megabytes = 0;
  for (const json& d : docs) {
    texts.push_back(d.dump());
    megabytes += static_cast<double>(texts.back().size()) / 1e6;
  }
  std::size_t sink = 0;
  const double parse = medianSeconds([&] {
    for (const std::string& t : texts) sink += json::parse(t).size();
  });
  std::printf("%s: %zu document(s), %.2f MB of JSON\n", title, docs.size(), megabytes);
  std::printf("  %-34s %9.1f MB/s   (reference)\n", "json::parse", megabytes / parse);
  report("docToText (200,000 limit)", megabytes,
         medianSeconds([&] { for (const json& d : docs) sink += vd::notes::docToText(d).size(); }), parse);
  report("docToText (no limit)", megabytes,
         medianSeconds([&] { for (const json& d : docs) sink += vd::notes::docToText(d, kAll).size(); }), parse);
  report("taskItems (200 limit)", megabytes,
         medianSeconds([&] { for (const json& d : docs) sink += vd::notes::taskItems(d).size(); }), parse);
  report("taskItems (no limit)", megabytes,
         medianSeconds([&] { for (const json& d : docs) sink += vd::notes::taskItems(d, kAll).size(); }), parse);
  if (sink == 0) std::printf("(nothing derived)\n");
}

}  // namespace

int main() {
  measure("One large note", {documentOfSize(1000000)});
  std::vector<json> small;
  for (std::size_t i = 0; i < 10000; ++i) {
    json blocks = section(i);
    small.push_back({{"type", "doc"}, {"content", std::move(blocks)}});
  }
  measure("Many small notes", small);
  return 0;
}
