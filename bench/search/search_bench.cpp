// search_bench CORPUS.jsonl QUERIES.json OUT.json
//
// Builds the note search index from CORPUS (one {"id","title","text","tags"} per line), runs
// every query of QUERIES (a JSON array of strings) three times, re-indexes a sample of notes,
// and writes:
//   {"build_ms", "rss_mb", "p50_us", "p95_us", "p99_us", "results": [{"q", "top": [[id, score]...]}],
//    "all_p50_us", "all_p95_us", "all_p99_us", "reindex_replace_p50_us", "reindex_replace_max_us",
//    "reindex_edit_p50_us", "reindex_edit_max_us", "index_mb", "notes", "terms", "postings"}
// p*_us time a search for the best ten with their matched terms (what the list of results
// shows); all_p*_us time the full ranked list without terms (what filtering a note list
// needs). rss_mb is the growth of resident memory from start-up to after the build, with the
// corpus itself released; index_mb is the index's own count of its allocations. Times are
// wall-clock; "cpu" repeats them in processor time.
#include "core/notes/search_index.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <malloc.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Note {
  std::string id, title, text, tags;
};

double residentMb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Wall-clock and processor time together: on a shared machine the processor time of this
// (single-threaded) process is the steadier measure of the work done.
struct Stopwatch {
  Clock::time_point wall = Clock::now();
  double cpu = cpuMicros();

  static double cpuMicros() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
  }
  double wallMicros() const { return std::chrono::duration<double, std::micro>(Clock::now() - wall).count(); }
  double cpuMicrosSince() const { return cpuMicros() - cpu; }
};

struct Timings {
  std::vector<double> wall, cpu;
  void add(const Stopwatch& w) {
    cpu.push_back(w.cpuMicrosSince());
    wall.push_back(w.wallMicros());
  }
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::max(1.0, std::ceil(p * static_cast<double>(values.size()))));
  return values[std::min(rank, values.size()) - 1];
}

vd::notes::SearchFields fieldsOf(const Note& n) { return {n.title, n.text, n.tags}; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: search_bench CORPUS.jsonl QUERIES.json OUT.json\n";
    return 2;
  }
  const double baseMb = residentMb();

  std::vector<Note> corpus;
  {
    std::ifstream in(argv[1]);
    if (!in) {
      std::cerr << "search_bench: cannot read " << argv[1] << "\n";
      return 1;
    }
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      const json j = json::parse(line);
      corpus.push_back({j.at("id"), j.at("title"), j.at("text"), j.at("tags")});
    }
  }
  std::vector<std::string> queries;
  {
    std::ifstream in(argv[2]);
    queries = json::parse(in).get<std::vector<std::string>>();
  }

  vd::notes::SearchIndex index;
  const Stopwatch buildWatch;
  for (const Note& n : corpus) index.upsert(n.id, fieldsOf(n));
  const double buildCpuMs = buildWatch.cpuMicrosSince() / 1000;
  const double buildMs = buildWatch.wallMicros() / 1000;

  // Keep a sample for the re-index measurements; release the rest before measuring memory.
  std::vector<Note> sample;
  for (std::size_t i = 0; i < corpus.size() && sample.size() < 200; i += std::max<std::size_t>(1, corpus.size() / 200)) {
    sample.push_back(corpus[i]);
  }
  std::vector<Note>().swap(corpus);
  malloc_trim(0);
  const double rssMb = residentMb() - baseMb;
  const auto stats = index.stats();

  Timings best, all;
  json results = json::array();
  for (int run = 0; run < 3; ++run) {
    for (const std::string& q : queries) {
      Stopwatch watch;
      const auto hits = index.search(q, {.limit = 10, .withTerms = true});
      best.add(watch);
      watch = Stopwatch();
      const auto everything = index.search(q, {.limit = SIZE_MAX, .withTerms = false});
      all.add(watch);
      if (run == 0) {
        json top = json::array();
        for (const auto& h : hits) top.push_back({std::string(h.id), h.score});
        results.push_back({{"q", q}, {"top", top}});
      }
    }
  }

  // Re-indexing: first a small edit of each sampled note, then each one's whole content
  // replaced by another's.
  Timings replace, edit;
  for (const Note& note : sample) {
    Note edited = note;
    edited.text += " one more sentence, typed just now";
    const Stopwatch watch;
    index.upsert(edited.id, fieldsOf(edited));
    edit.add(watch);
  }
  for (std::size_t i = 0; i < sample.size(); ++i) {
    const Stopwatch watch;
    index.upsert(sample[i].id, fieldsOf(sample[(i + 1) % sample.size()]));
    replace.add(watch);
  }

  // The same figures in processor time, under "cpu".
  const auto figures = [&](bool cpu) {
    const auto& pick = [cpu](const Timings& t) -> const std::vector<double>& { return cpu ? t.cpu : t.wall; };
    return json{
        {"build_ms", cpu ? buildCpuMs : buildMs},
        {"p50_us", percentile(pick(best), 0.50)},
        {"p95_us", percentile(pick(best), 0.95)},
        {"p99_us", percentile(pick(best), 0.99)},
        {"all_p50_us", percentile(pick(all), 0.50)},
        {"all_p95_us", percentile(pick(all), 0.95)},
        {"all_p99_us", percentile(pick(all), 0.99)},
        {"reindex_replace_p50_us", percentile(pick(replace), 0.50)},
        {"reindex_replace_max_us", percentile(pick(replace), 1.0)},
        {"reindex_edit_p50_us", percentile(pick(edit), 0.50)},
        {"reindex_edit_max_us", percentile(pick(edit), 1.0)},
    };
  };
  json out = figures(false);
  out["cpu"] = figures(true);
  out["rss_mb"] = rssMb;
  out["index_mb"] = static_cast<double>(stats.memoryBytes) / (1024.0 * 1024.0);
  out["notes"] = stats.notes;
  out["terms"] = stats.terms;
  out["postings"] = stats.postings;
  out["results"] = results;
  std::ofstream(argv[3]) << out.dump() << "\n";
  return 0;
}
