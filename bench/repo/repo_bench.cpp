// Measures the note engine on a database of many notes (default 100,000, bodies of about
// 2 KB): a cold reload of the view against just reading the rows from the store, the note
// list of "all" and of one notebook, the side bar counts, a search, and one updateNote round
// trip through the engine thread. Figures are medians; ratios are against the reading of the
// rows (reload) and against the budgets the screens need (lists 10 ms, a write 2 ms).
//   repo_bench [notes]
#include "core/notes/repo.h"
#include "core/store/hlc.h"
#include "core/store/row.h"
#include "core/store/store.h"
#include "core/util/engine.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <vector>

namespace {

// Passing std::nullopt for notebookId or tagId leaves that filter unset.
vd::notes::ListNotesOptions listing(std::string view, std::string query, std::optional<std::string> notebookId,
                                    std::optional<std::string> tagId) {
  vd::notes::ListNotesOptions options;
  options.view = std::move(view);
  options.query = std::move(query);
  options.notebookId = std::move(notebookId);
  options.tagId = std::move(tagId);
  return options;
}

using Steady = std::chrono::steady_clock;
constexpr int kNotebooks = 50;
constexpr int kTags = 30;

// Converts to fractional milliseconds, so sub-millisecond times are not rounded away.
double millis(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes the element at index size/2 after sorting. For the odd run counts used here (3, 15, 31)
// that is the true middle; with 15 runs it is index 7. Runs must be at least 1.
double medianMs(int runs, const std::function<void()>& fn) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Steady::now();
    fn();
    times.push_back(millis(Steady::now() - start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The 27 base words each get 40 forms ("garden", then "garden1" to "garden39"), giving 1,080
// words. The list is built once, on the first call.
const std::vector<std::string>& words() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> w;
    const char* base[] = {"garden", "report", "meeting", "budget", "travel", "recipe", "project", "launch", "review",
                          "design", "invoice", "holiday", "market", "teacher", "river", "planet", "window", "coffee",
                          "letter", "number", "signal", "harbor", "forest", "silver", "engine", "ticket", "camera"};
    for (const char* b : base) {
      for (int i = 0; i < 40; ++i) w.push_back(std::string(b) + (i == 0 ? "" : std::to_string(i)));
    }
    return w;
  }();
  return list;
}

// About 2 KB of document: paragraphs of random words, now and then a checklist.
vd::json body(std::mt19937& rng, std::string& text) {
  std::uniform_int_distribution<std::size_t> pick(0, words().size() - 1);
  vd::json content = vd::json::array();
  text.clear();
  // Adds 20-word paragraphs until the plain text reaches 1,900 characters, so the text ends a
  // little past that. `text` is cleared first and handed back through the reference for body_text.
  while (text.size() < 1900) {
    std::string para;
    for (int i = 0; i < 20; ++i) para += (i ? " " : "") + words()[pick(rng)];
    // About one paragraph in six becomes a one-item task list, randomly checked or not.
    if (rng() % 6 == 0) {
      content.push_back({{"type", "taskList"},
                         {"content", vd::json::array({{{"type", "taskItem"},
                                                       {"attrs", {{"checked", rng() % 2 == 0}}},
                                                       {"content", vd::json::array({{{"type", "paragraph"},
                                                                                     {"content", vd::json::array({{{"type", "text"}, {"text", para}}})}}})}}})}});
    } else {
      content.push_back({{"type", "paragraph"}, {"content", vd::json::array({{{"type", "text"}, {"text", para}}})}});
    }
    // Each paragraph is appended with a newline whichever block kind holds it, so `text` matches
    // the visible words of the document.
    text += para + "\n";
  }
  return {{"type", "doc"}, {"content", content}};
}

// Deterministic ids let later steps address note 123 or notebook 7 without keeping them. For
// example, ("aaaaaaaa", 123) gives "aaaaaaaa-0000-4000-8000-000000000123". The 40-byte buffer fits
// this 36-character form and its terminator.
std::string uuidFor(const char* prefix, int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s-0000-4000-8000-%012d", prefix, n);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  const int notes = argc > 1 ? std::atoi(argv[1]) : 100'000;
  // The process id keeps concurrent runs from sharing a directory.
  const auto dir = std::filesystem::temp_directory_path() / ("repo_bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // A manual clock that only moves when advanced keeps all timestamps reproducible.
  vd::ManualClock clock(1'750'000'000'000);
  vd::Engine engine;
  const std::string ws(vd::store::LOCAL_WORKSPACE_ID);

  auto store = std::move(vd::store::openDatabase(dir, vd::store::LOCAL_DATABASE_NAME).value());
  vd::store::Hlc hlc(store->nodeId(), clock);
  std::printf("filling %d notes...\n", notes);
  {
    std::mt19937 rng(42);
    std::vector<vd::json> batch;
    for (int i = 0; i < kNotebooks; ++i) {
      batch.push_back(vd::store::newRow("notebooks", {{"name", "Notebook " + std::to_string(i)}}, {uuidFor("bbbbbbbb", i), ws, hlc.tick()}, clock));
    }
    (void)store->putMany("notebooks", batch);
    batch.clear();
    for (int i = 0; i < kTags; ++i) {
      batch.push_back(vd::store::newRow("tags", {{"name", "tag" + std::to_string(i)}}, {uuidFor("cccccccc", i), ws, hlc.tick()}, clock));
    }
    (void)store->putMany("tags", batch);
    batch.clear();
    std::size_t bytes = 0;
    std::string text;
    for (int i = 0; i < notes; ++i) {
      // Each note's clock reads 1000 later than the previous note's.
      clock.advance(1000);
      vd::json b = body(rng, text);
      // Each note points at one of the 50 notebooks and one of the 30 tags created above. About 1
      // note in 100 is pinned and 1 in 20 archived.
      vd::json row = vd::store::newRow("notes",
                                       {{"title", words()[rng() % words().size()] + " " + std::to_string(i)},
                                        {"body", b},
                                        {"body_text", text},
                                        {"notebook_id", uuidFor("bbbbbbbb", static_cast<int>(rng() % kNotebooks))},
                                        {"tag_ids", {uuidFor("cccccccc", static_cast<int>(rng() % kTags))}},
                                        {"pinned", rng() % 100 == 0},
                                        {"archived", rng() % 20 == 0}},
                                       {uuidFor("aaaaaaaa", i), ws, hlc.tick()}, clock);
      bytes += row.dump().size();
      batch.push_back(std::move(row));
      // Notes are written 1,000 at a time. The putMany after the loop writes the remainder, for
      // example 500 notes when filling 1,500.
      if (batch.size() == 1000) {
        (void)store->putMany("notes", batch);
        batch.clear();
      }
    }
    (void)store->putMany("notes", batch);
    std::printf("average stored note: %.0f bytes\n", static_cast<double>(bytes) / notes);
  }

  std::unique_ptr<vd::notes::Repo> repo;
  // The Repo gets no id generator, change callback or announcer, so only the engine's own work is
  // measured.
  const auto makeRepo = [&] {
    return std::make_unique<vd::notes::Repo>(vd::notes::RepoOptions{
        .store = store.get(),
        .hlc = &hlc,
        .clock = &clock,
        .engine = &engine,
        .workspaceId = ws,
        .newId = {},
        .onLocalChange = {},
        .announce = {}});
  };
  double readRows = 0;
  double reload = 0;
  // Reload time includes building a new Repo. Each of the 3 runs replaces `repo`, and the last one
  // built serves every later step.
  engine.runSync([&] {
    readRows = medianMs(3, [&] { (void)store->all("notes"); });
    reload = medianMs(3, [&] {
      repo = makeRepo();
      (void)repo->reload();
    });
  });

  double listAll = 0, listNotebook = 0, counts = 0, search = 0;
  std::size_t allCount = 0, nbCount = 0, hits = 0;
  // Counts are captured from the last run. They show how many notes each list returned.
  engine.runSync([&] {
    listAll = medianMs(15, [&] { allCount = repo->listNotes(listing("all", "", std::nullopt, std::nullopt)).size(); });
    listNotebook = medianMs(15, [&] { nbCount = repo->listNotes(listing("all", "", uuidFor("bbbbbbbb", 7), std::nullopt)).size(); });
    counts = medianMs(15, [&] { (void)repo->counts(); });
    search = medianMs(15, [&] { hits = repo->listNotes(listing("all", "garden budget", std::nullopt, std::nullopt)).size(); });
  });

  // One write as the editor makes it: posted to the engine thread, answered on it.
  std::mt19937 rng(7);
  std::string text;
  // Each run posts the write to the engine thread and blocks until its callback fires, so the time
  // includes the queue hop both ways. Note 123 must exist, so fewer than 124 notes leaves the wait
  // unanswered.
  const double update = medianMs(31, [&] {
    std::promise<void> done;
    const vd::json patch = {{"body", body(rng, text)}};
    engine.post([&] { repo->updateNote(uuidFor("aaaaaaaa", 123), patch, [&](vd::Result<vd::json>) { done.set_value(); }); });
    done.get_future().wait();
  });

  std::printf("\n%-34s %10s  %s\n", "operation (median)", "ms", "ratio");
  std::printf("%-34s %10.1f  1.00 (reference)\n", "read all note rows from the store", readRows);
  std::printf("%-34s %10.1f  %.2f x reading the rows\n", "cold reload of the view", reload, reload / readRows);
  std::printf("%-34s %10.2f  %.2f of the 10 ms budget (%zu notes)\n", "listNotes all", listAll, listAll / 10, allCount);
  std::printf("%-34s %10.2f  %.2f of the 10 ms budget (%zu notes)\n", "listNotes one notebook", listNotebook, listNotebook / 10, nbCount);
  std::printf("%-34s %10.2f  %.2f of the 10 ms budget\n", "counts", counts, counts / 10);
  std::printf("%-34s %10.2f  %.2f of the 10 ms budget (%zu hits)\n", "listNotes with two words", search, search / 10, hits);
  std::printf("%-34s %10.2f  %.2f of the 2 ms budget\n", "updateNote round trip", update, update / 2);

  // The Repo holds a raw pointer to the store. It is therefore destroyed, on the engine thread,
  // before the store is closed and its files removed.
  engine.runSync([&] { repo.reset(); });
  store->close();
  std::filesystem::remove_all(dir);
  return 0;
}
