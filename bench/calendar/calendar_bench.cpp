// The calendar's heavy paths against independent implementations in the same run: expanding
// 10,000 repeating events over a six-week window and 1,000 over windows of up to 1,500
// occurrences each (python-dateutil with zoneinfo expands the same rules), and writing and
// reading calendar files of 2,000 events and of 5 MB (python-icalendar parses the same files).
// Python's figures are timed inside Python, its start-up left out. Prints times, ratios and the
// memory a parse holds at its peak against the file's size.
//
//   calendar_bench [work folder]        (from a release build; see README.md)
#include "core/calendar/dates.h"
#include "core/calendar/event.h"
#include "core/calendar/ics.h"
#include "core/calendar/recurrence.h"
#include "core/util/civil_date.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

// Every allocation counted, so the peak a parse holds can be read.
namespace {
// gLive is the number of bytes currently allocated through the operator new below. gPeak is the
// highest value gLive has reached since main last reset it.
std::atomic<std::size_t> gLive{0};
std::atomic<std::size_t> gPeak{0};
}  // namespace

// Each allocation takes 16 bytes more than requested. The requested size is stored at the front,
// and the pointer returned is 16 bytes past it, so delete can find the size again. The default
// array forms forward to these functions, so arrays are counted too.
void* operator new(std::size_t n) {
  void* p = std::malloc(n + 16);
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  const std::size_t live = gLive.fetch_add(n) + n;
  std::size_t peak = gPeak.load();
  // Raises gPeak to live unless another thread has already stored a larger value. On failure,
  // compare_exchange_weak reloads peak, so the loop ends once peak >= live or the store succeeds.
  while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(p) + 16;
}
// Steps back 16 bytes to the size header, subtracts that size from the live total and frees the
// real block start. A null pointer does nothing.
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  char* base = static_cast<char*>(p) - 16;
  gLive.fetch_sub(*reinterpret_cast<std::size_t*>(base));
  std::free(base);
}
// The sized form ignores its argument, because the header already holds the size.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace vd;
using namespace vd::calendar;
namespace fs = std::filesystem;

// The same zone name goes into our expansion and into each reference line, so both sides expand in
// the same zone.
constexpr const char* kZone = "Europe/Berlin";

double seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of three runs: a shared machine only ever makes a run slower.
double best(const std::function<void()>& work) {
  // The value starts high, so the first run always replaces it.
  double out = 1e300;
  for (int i = 0; i < 3; ++i) out = std::min(out, seconds(work));
  return out;
}

// Runs /usr/bin/python3 with args, with the child's stdout sent into a pipe. The parent reads
// until EOF and then reaps the child. It returns "" if the pipe cannot be made. The exit status is
// ignored, so a failed script shows up as output pythonSeconds cannot parse. The args are copied
// because execv needs non-const char*.
std::string runPython(const std::vector<std::string>& args) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], 1);
    close(pipeFds[0]);
    std::vector<char*> argv;
    std::string program = "/usr/bin/python3";
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent must close its write end, or read would never see EOF after the child exits.
  close(pipeFds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return out;
}

// record is the normalized event that expandOccurrences takes. reference is the JSON line that the
// dateutil script reads for the same series.
struct Series {
  json record;
  json reference;  // the same series as the dateutil reference reads it
};

// Mixed rules, as a calendar holds them: mostly weekly and daily, some monthly and yearly,
// some with counts, ends and skipped dates; starts within the last two years.
std::vector<Series> makeSeries(std::size_t n, std::int64_t from, std::int64_t to, std::size_t limit, std::uint64_t seed) {
  // The fixed seed makes the series the same on every run.
  std::mt19937_64 rng(seed);
  const auto between = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const auto zone = platform::ZoneDatabase::system().find(kZone);
  const char* codes[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
  std::vector<Series> out;
  for (std::size_t id = 0; id < n; ++id) {
    // kind is 0..9: 0-3 give WEEKLY (40%), 4-6 DAILY (30%), 7-8 MONTHLY (20%) and 9 YEARLY (10%).
    const int kind = between(0, 9);
    const std::string freq = kind < 4 ? "WEEKLY" : kind < 7 ? "DAILY" : kind < 9 ? "MONTHLY" : "YEARLY";
    const int interval = between(0, 3) == 0 ? 2 : 1;
    json byday = json::array();
    std::string rule = "FREQ=" + freq + (interval > 1 ? ";INTERVAL=2" : "");
    if (freq == "WEEKLY" && between(0, 1) == 0) {
      rule += ";BYDAY=MO,WE,FR";
      // Each pair is [ordinal, weekday index into codes], with 0 = SU. An ordinal of 0 means every
      // such weekday.
      byday = {{0, 1}, {0, 3}, {0, 5}};
    } else if (freq == "MONTHLY" && between(0, 1) == 0) {
      // weekday 1..5 is MO..FR. For example, 3 gives "BYDAY=2TU" and the pair [2, 3], the second
      // Tuesday of each month.
      const int weekday = between(1, 5);
      rule += ";BYDAY=2" + std::string(codes[weekday]);
      byday = {{2, weekday}};
    }
    json count = nullptr;
    if (between(0, 4) == 0) {
      count = between(5, 200);
      rule += ";COUNT=" + std::to_string(count.get<int>());
    }
    const bool allDay = between(0, 4) == 0;
    // The start day is the day of from, minus 0 to 730 days, so every series begins within the two
    // years before the window.
    const std::int64_t day = floorDiv(from, kDayMs) - between(0, 730);
    // Timed events start at between(28, 76) * 15 minutes of local time. For example, 40 gives 600
    // minutes, which is 10:00. The range is 07:00 to 19:00.
    const std::int64_t wall = day * kDayMs + (allDay ? 0 : between(7 * 4, 19 * 4) * 15 * kMinuteMs);
    const std::int64_t start = allDay ? midnightOf(day, *zone) : zone->utcMsFromLocalMs(wall);
    const std::int64_t duration = allDay ? 0 : between(1, 8) * 15 * kMinuteMs;
    json exdates = json::array();
    // One series in four skips the date one week after its start.
    if (between(0, 3) == 0) exdates.push_back(allDay ? formatDate(day + 7) : formatInstant(start + 7 * kDayMs));
    json input = {{"title", "Series " + std::to_string(id)}, {"allDay", allDay}, {"rrule", rule}, {"exdates", exdates}};
    input["start"] = allDay ? json(formatDate(day)) : json(formatInstant(start));
    input["end"] = allDay ? json(formatDate(day + 1)) : json(formatInstant(start + duration));
    Series s{normalizeEvent(input, *zone).value(), {}};
    s.reference = {{"id", id},
                   {"zone", kZone},
                   {"allDay", allDay},
                   {"start", (allDay ? formatDate(day) + "T00:00:00.000Z" : formatInstant(wall)).substr(0, 19)},
                   {"durationMs", duration},
                   {"lengthDays", 1},
                   {"freq", freq},
                   {"interval", interval},
                   {"count", count},
                   {"until", nullptr},
                   {"byday", byday},
                   {"bymonthday", json::array()},
                   {"exdates", s.record["exdates"]},
                   {"from", from},
                   {"to", to},
                   {"limit", limit}};
    out.push_back(std::move(s));
  }
  return out;
}

// A reference of 0 means there is no Python counterpart. report then prints "-" for the reference
// time and the ratio.
struct Figure {
  std::string what;
  double ours;
  double reference;
  std::string note;
};

void report(const std::vector<Figure>& figures) {
  std::printf("\n%-52s %12s %12s %9s\n", "", "ours (ms)", "python (ms)", "ratio");
  for (const auto& f : figures) {
    if (f.reference > 0) {
      // The ratio is reference / ours, so above 1 means ours is faster. For example, 20 ms against
      // 100 ms prints 5.0x.
      std::printf("%-52s %12.2f %12.2f %8.1fx  %s\n", f.what.c_str(), f.ours * 1e3, f.reference * 1e3, f.reference / f.ours,
                  f.note.c_str());
    } else {
      std::printf("%-52s %12.2f %12s %9s  %s\n", f.what.c_str(), f.ours * 1e3, "-", "-", f.note.c_str());
    }
  }
}

// Expects the script's output to start with "seconds count". Anything else prints the output and
// ends the whole process with exit code 1.
double pythonSeconds(const std::string& output, std::size_t* count = nullptr) {
  double s = 0;
  unsigned long long n = 0;
  if (std::sscanf(output.c_str(), "%lf %llu", &s, &n) != 2) {
    std::fprintf(stderr, "the Python reference failed: %s\n", output.c_str());
    std::exit(1);
  }
  if (count) *count = n;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "calendar-bench";
  fs::create_directories(work);
  const fs::path source = VERDALIS_SOURCE_DIR;
  const std::string expandScript = (source / "tests/core/calendar/dateutil_reference.py").string();
  const std::string icsScript = (source / "tests/core/calendar/ics_reference.py").string();
  const auto zone = platform::ZoneDatabase::system().find(kZone);
  // parseIcs resolves floating times against this database, whose device zone is the same Berlin
  // zone.
  const platform::ZoneDatabase zones = platform::ZoneDatabase::system().withDevice(zone);
  std::vector<Figure> figures;

  // ---- expansion ----
  const std::int64_t windowFrom = *readDateTime("2025-03-03T00:00", *zone);
  struct Expansion {
    const char* what;
    std::size_t events;
    std::int64_t to;
    std::size_t limit;
  };
  // The first case is bounded by its six-week window. The second runs about 200 years past the
  // start, so the 1,500 limit, not the window, ends each series.
  const Expansion expansions[] = {
      {"expand 10,000 series, six-week window", 10'000, windowFrom + 42 * kDayMs, 1500},
      {"expand 1,000 series, up to 1,500 occurrences each", 1'000, windowFrom + 200LL * 366 * kDayMs, 1500},
  };
  for (const auto& e : expansions) {
    // Both cases use seed 7, and no draw depends on the window. So the 1,000 series are the same
    // as the first 1,000 of the 10,000.
    const auto series = makeSeries(e.events, windowFrom, e.to, e.limit, 7);
    const fs::path cases = work / ("cases-" + std::to_string(e.events) + ".jsonl");
    {
      std::ofstream out(cases);
      // The script reads one JSON object per line.
      for (const auto& s : series) out << s.reference.dump() << "\n";
    }
    std::size_t ours = 0;
    const double t = best([&] {
      // The count is reset inside the work, so each of the three runs counts from zero.
      ours = 0;
      for (const auto& s : series) ours += expandOccurrences(s.record, windowFrom, e.to, e.limit, *zone).size();
    });
    std::size_t theirs = 0;
    // With --time, the script prints its own elapsed time and occurrence count, so Python's
    // start-up is left out.
    const double py = pythonSeconds(runPython({expandScript, cases.string(), "--time"}), &theirs);
    figures.push_back({e.what, t, py, std::to_string(ours) + " occurrences" + (ours == theirs ? "" : " (dateutil found " + std::to_string(theirs) + ")")});
  }

  // ---- calendar files ----
  const auto fileSeries = makeSeries(2'000, windowFrom, windowFrom + 42 * kDayMs, 1500, 11);
  std::vector<StoredEvent> twoThousand;
  for (std::size_t i = 0; i < fileSeries.size(); ++i) {
    json data = fileSeries[i].record;
    data["description"] = "Agenda: review, plan; notes\nSecond line";
    data["location"] = "Room " + std::to_string(i % 40);
    data["reminders"] = {10, 60};
    data["attendees"] = {{{"name", "Ann Lee"}, {"email", "ann@example.org"}}, {{"name", ""}, {"email", "bob@example.org"}}};
    // The last UUID group is 100,000,000,000 + i, which is always 12 digits. For example, i = 5
    // gives ...-8000-100000000005.
    twoThousand.push_back({"00000000-0000-4000-8000-" + std::to_string(100'000'000'000 + i), data, "", ""});
  }
  IcsOptions options;
  // A fixed time and host keep the written files the same between runs.
  options.nowMs = windowFrom;
  options.host = "verdalis.example";
  std::string small;
  figures.push_back({"writeIcs, 2,000 events", best([&] { small = writeIcs(twoThousand, options, *zone); }), 0,
                     std::to_string(small.size() / 1024) + " KB"});
  // Nearly 5 MB: the same events with descriptions long enough to fill it, the file staying just
  // under the 5,000,000 characters a reader takes.
  std::vector<StoredEvent> large = twoThousand;
  const std::string filler = "Minutes of the meeting, with decisions; owners and dates, line after line of them. ";
  for (auto& e : large) {
    std::string d;
    while (d.size() < 1790) d += filler;
    // Cuts the last repeat of the filler, so every description is exactly 1,790 characters.
    d.resize(1790);
    e.data["description"] = d;
  }
  std::string big;
  figures.push_back({"writeIcs, 5 MB", best([&] { big = writeIcs(large, options, *zone); }), 0,
                     std::to_string(big.size() / 1024) + " KB"});

  for (const auto& [what, text] : {std::pair<std::string, const std::string*>{"parseIcs, 2,000 events", &small},
                                   std::pair<std::string, const std::string*>{"parseIcs, 5 MB", &big}}) {
    const fs::path file = work / (what.find("5 MB") != std::string::npos ? "large.ics" : "small.ics");
    // The Python reference parses this file copy of the same text.
    std::ofstream(file, std::ios::binary) << *text;
    std::size_t events = 0;
    const double t = best([&] { events = parseIcs(*text, zones).events.size(); });
    const std::size_t before = gLive.load();
    // Resetting the peak to the current live total makes gPeak - before the most one parse held at
    // once. The braces destroy the result before the peak is read, which does not lower the
    // recorded peak.
    gPeak.store(before);
    { const ParsedIcs parsed = parseIcs(*text, zones); }
    // For example, a 12 MB peak over a 5 MB file prints 2.40x.
    const double peak = static_cast<double>(gPeak.load() - before) / static_cast<double>(text->size());
    std::size_t theirs = 0;
    const double py = pythonSeconds(runPython({icsScript, "time-parse", file.string()}), &theirs);
    char note[160];
    std::snprintf(note, sizeof note, "%zu events (icalendar %zu); peak memory %.2fx the file", events, theirs, peak);
    figures.push_back({what, t, py, note});
  }
  report(figures);
  return 0;
}
