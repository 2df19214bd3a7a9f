// Measures the local store against raw SQLite doing the same statements on an identically
// configured file in the same run, and the delivery latency of a channel message between two
// processes. Each figure is the median of several runs.
//   store_bench [rows]          (default 100000)
//   store_bench --echo <dir>    (internal: the second process of the channel test)
#include "core/platform/channel.h"
#include "core/store/row.h"
#include "core/store/store.h"

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Runs per side in timePair. With 3, medianOf picks the middle of three times.
constexpr int kRepeats = 3;
// Number of rows makeNotes marks dirty. It is also the limit each dirty scan requests, and the
// checks expect exactly this many back.
constexpr std::size_t kDirtyRows = 200;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// For an even count this returns the upper middle element: index size/2, so with 4 values it is
// the third smallest.
double medianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Times `ours` against `raw`, alternating which goes first so that neither always meets a
// warmer cache or a quieter machine; median seconds of each.
// resetOurs / resetRaw (optional) run untimed before each run of their side.
std::pair<double, double> timePair(const std::function<void()>& ours, const std::function<void()>& raw,
                                   const std::function<void()>& resetOurs = {},
                                   const std::function<void()>& resetRaw = {}) {
  // a collects the times of ours, b those of raw.
  std::vector<double> a;
  std::vector<double> b;
  const auto once = [&](const std::function<void()>& reset, const std::function<void()>& run, std::vector<double>& into) {
    if (reset) reset();
    const auto start = Clock::now();
    run();
    into.push_back(seconds(Clock::now() - start));
  };
  for (int i = 0; i < kRepeats; ++i) {
    // Even repeats run ours first and odd repeats run raw first. With kRepeats = 3, ours leads
    // twice and raw leads once.
    if (i % 2 == 0) {
      once(resetOurs, ours, a);
      once(resetRaw, raw, b);
    } else {
      once(resetRaw, raw, b);
      once(resetOurs, ours, a);
    }
  }
  return {medianOf(a), medianOf(b)};
}

// Prints what failed and exits with status 1. For exec and prepare, the message is the SQL text
// itself.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "store_bench: %s failed\n", what);
    std::exit(1);
  }
}

// Note rows shaped like real ones: a short document, its text, a couple of tags.
std::vector<vd::json> makeNotes(std::size_t count) {
  vd::ManualClock clock;
  // The fixed seed produces the same word sequence on every run, so both sides store identical
  // content.
  std::mt19937 rng(1);
  std::vector<vd::json> rows;
  rows.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string text;
    // Each text is 40 words drawn from 5000 possible ones, plus trailing spaces.
    for (int w = 0; w < 40; ++w) text += "word" + std::to_string(rng() % 5000) + " ";
    vd::json fields = {{"title", "Note " + std::to_string(i)},
                       {"body", {{"type", "doc"}, {"content", {{{"type", "paragraph"}, {"content", {{{"type", "text"}, {"text", text}}}}}}}}},
                       {"body_text", text},
                       {"tag_ids", {"tag-a", "tag-b"}}};
    // RawDatabase::putMany later reads id and workspace_id from each row as strings, so newRow
    // must supply both.
    vd::json row = vd::store::newRow("notes", fields, {"", "ws-bench", "1700000000000-0000-benchnod"}, clock);
    // Every row starts clean, so only the rows marked below count as dirty.
    row["_dirty"] = 0;
    rows.push_back(std::move(row));
  }
  // The dirty rows are spread through the table, as edits would be.
  for (std::size_t i = 0; i < kDirtyRows; ++i) rows[i * (count / kDirtyRows)]["_dirty"] = 1;
  return rows;
}

// Compact dump with non-ASCII kept as is. Invalid UTF-8 is replaced instead of throwing, so every
// row yields text.
std::string rowText(const vd::json& row) { return row.dump(-1, ' ', false, vd::json::error_handler_t::replace); }

// The reference: the same file settings, schema and statements, straight on the C API.
class RawDatabase {
 public:
  explicit RawDatabase(const std::filesystem::path& file) {
    check(sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK, "open");
    // WAL journal, full sync on commit, deleted content overwritten, and the WAL file truncated
    // back to at most 64 MiB (67108864 bytes) after checkpoints.
    exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA secure_delete=ON; PRAGMA journal_size_limit=67108864;");
    // rec holds the whole row as JSON. The (_dirty, id) index lets the dirty scan find flagged
    // rows already in id order.
    exec("CREATE TABLE IF NOT EXISTS notes (id TEXT PRIMARY KEY NOT NULL, workspace_id TEXT, _dirty, rec TEXT NOT NULL);"
         "CREATE INDEX IF NOT EXISTS notes__dirty ON notes (_dirty, id);"
         "CREATE INDEX IF NOT EXISTS notes_workspace_id ON notes (workspace_id);");
    // These four tables stay empty, but they exist so that each dirty scan visits all five tables.
    for (const char* t : {"notebooks", "tags", "attachments", "events"}) {
      exec(std::string("CREATE TABLE IF NOT EXISTS ") + t + " (id TEXT PRIMARY KEY NOT NULL, workspace_id TEXT, _dirty, rec TEXT NOT NULL);" +
           "CREATE INDEX IF NOT EXISTS " + t + "__dirty ON " + t + " (_dirty, id);");
    }
    // OR REPLACE makes a repeated id overwrite the earlier row instead of failing.
    insert_ = prepare("INSERT OR REPLACE INTO notes (id, workspace_id, _dirty, rec) VALUES (?, ?, ?, ?)");
    get_ = prepare("SELECT rec FROM notes WHERE id = ?");
    // The dirty scan walks the tables in this order, so notes is the third table visited.
    for (const char* t : {"notebooks", "tags", "notes", "attachments", "events"}) {
      dirty_.push_back(prepare(std::string("SELECT rec FROM ") + t + " WHERE _dirty = 1 ORDER BY id LIMIT ?"));
    }
  }
  // Statements are finalized before the connection is closed, because sqlite3_close refuses to
  // close while prepared statements remain.
  ~RawDatabase() {
    for (auto* s : dirty_) sqlite3_finalize(s);
    sqlite3_finalize(insert_);
    sqlite3_finalize(get_);
    sqlite3_close(db_);
  }

  void exec(const std::string& sql) { check(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK, sql.c_str()); }

  // The whole batch runs in one BEGIN IMMEDIATE transaction, which takes the write lock at the
  // start. When texts is given, it must match rows index by index, which keeps JSON serialization
  // out of the timed insert.
  void putMany(const std::vector<vd::json>& rows, const std::vector<std::string>* texts) {
    exec("BEGIN IMMEDIATE");
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& row = rows[i];
      const std::string text = texts ? (*texts)[i] : rowText(row);
      const auto& id = row["id"].get_ref<const std::string&>();
      const auto& ws = row["workspace_id"].get_ref<const std::string&>();
      // SQLITE_TRANSIENT makes SQLite copy each value. This matters most for text, a local that is
      // destroyed at the end of each iteration.
      sqlite3_bind_text(insert_, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(insert_, 2, ws.data(), static_cast<int>(ws.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert_, 3, row["_dirty"].get<std::int64_t>());
      sqlite3_bind_text(insert_, 4, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      check(sqlite3_step(insert_) == SQLITE_DONE, "insert");
      // Reset lets the one prepared insert be reused. The next iteration rebinds all four
      // parameters.
      sqlite3_reset(insert_);
    }
    exec("COMMIT");
  }

  // Returns a null json when the id is absent; the benchmark's check treats null as missing.
  vd::json get(const std::string& id) {
    sqlite3_bind_text(get_, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    vd::json row;
    if (sqlite3_step(get_) == SQLITE_ROW) row = vd::json::parse(text(get_));
    sqlite3_reset(get_);
    return row;
  }

  // All five scans run inside one read transaction, so they see the same snapshot. Each LIMIT is
  // what remains of limit: with limit 200 and two empty tables before notes, notes gets 200, and
  // the loop stops before attachments.
  std::vector<vd::json> dirty(std::size_t limit) {
    std::vector<vd::json> rows;
    exec("BEGIN");
    for (auto* s : dirty_) {
      if (rows.size() >= limit) break;
      sqlite3_bind_int64(s, 1, static_cast<sqlite3_int64>(limit - rows.size()));
      while (sqlite3_step(s) == SQLITE_ROW) rows.push_back(vd::json::parse(text(s)));
      sqlite3_reset(s);
    }
    exec("COMMIT");
    return rows;
  }

 private:
  // The view points into SQLite's own column buffer, which is valid only until the next step or
  // reset. Callers therefore parse it immediately.
  static std::string_view text(sqlite3_stmt* s) {
    return {reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), static_cast<std::size_t>(sqlite3_column_bytes(s, 0))};
  }
  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) == SQLITE_OK, sql.c_str());
    return s;
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* get_ = nullptr;
  std::vector<sqlite3_stmt*> dirty_;
};

// Prints ours and raw multiplied by scale, for example ×1e6 to turn seconds into microseconds. The
// ratio is ours/raw, so above 1 means the store was slower.
void row(const char* what, double ours, double raw, const char* unit, double scale) {
  std::printf("%-34s %10.2f %s  raw %10.2f %s  ratio %.2fx\n", what, ours * scale, unit, raw * scale, unit, ours / raw);
}

void benchStore(std::size_t count) {
  char pattern[] = "/tmp/store-bench-XXXXXX";
  // mkdtemp rewrites the XXXXXX in pattern in place and creates the directory.
  const std::filesystem::path dir = ::mkdtemp(pattern);
  const auto rows = makeNotes(count);
  std::vector<std::string> texts;
  // Serialized once, outside all timing, for the second put comparison.
  for (const auto& r : rows) texts.push_back(rowText(r));

  auto store = std::move(vd::store::openDatabase(dir / "ours", "korvel-notes-bench").value());
  std::filesystem::create_directories(dir / "raw");
  RawDatabase raw(dir / "raw" / "korvel-notes-bench.sqlite");

  std::printf("%zu note rows of about %zu bytes each\n", count, texts[count / 2].size());
  const auto resetOurs = [&] { check(store->clear().ok(), "clear"); };
  // Deletes the rows and truncates the WAL, so every timed put starts from an empty table and an
  // empty log.
  const auto resetRaw = [&] { raw.exec("DELETE FROM notes; PRAGMA wal_checkpoint(TRUNCATE);"); };
  const auto putOurs = [&] { check(store->putMany("notes", rows).ok(), "putMany"); };
  // The first pair has raw serialize each row inside the timed run. The second pair has raw bind
  // the ready texts while ours does the same work again; its time is printed on the indented line.
  const auto [oursPut, rawPut] = timePair(putOurs, [&] { raw.putMany(rows, nullptr); }, resetOurs, resetRaw);
  const auto [oursPut2, rawPutText] = timePair(putOurs, [&] { raw.putMany(rows, &texts); }, resetOurs, resetRaw);
  row("putMany (one transaction)", oursPut, rawPut, "s ", 1);
  row("  raw binding ready JSON text", oursPut2, rawPutText, "s ", 1);

  std::mt19937 rng(2);
  std::vector<std::string> ids;
  // 20000 ids drawn with seed 2; repeats are possible. Every id exists, so each get must find a
  // row.
  for (int i = 0; i < 20000; ++i) ids.push_back(rows[rng() % count]["id"].get<std::string>());
  const auto [oursGet, rawGet] = timePair(
      [&] {
        for (const auto& id : ids) check(store->get("notes", id).value().has_value(), "get");
      },
      [&] {
        for (const auto& id : ids) check(!raw.get(id).is_null(), "raw get");
      });
  // Divides by the 20000 calls, then scales seconds to microseconds.
  row("get by id (per call)", oursGet / ids.size(), rawGet / ids.size(), "us", 1e6);

  const int scans = 200;
  const auto [oursDirty, rawDirty] = timePair(
      [&] {
        // Nothing clears _dirty, so all 200 scans find the same 200 rows.
        for (int i = 0; i < scans; ++i) check(store->dirty(kDirtyRows).value().size() == kDirtyRows, "dirty");
      },
      [&] {
        for (int i = 0; i < scans; ++i) check(raw.dirty(kDirtyRows).size() == kDirtyRows, "raw dirty");
      });
  row("dirty scan, 200 of all (per scan)", oursDirty / scans, rawDirty / scans, "ms", 1e3);
  // The store is destroyed first, so its database is closed before its directory is removed.
  store.reset();
  std::filesystem::remove_all(dir);
}

// ---- channel latency ---------------------------------------------------------------------

std::int64_t monotonicNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// The second process: answers every message, and on "done" prints the one-way delivery
// latencies it saw (steady_clock is the same clock in both processes).
int echo(const std::filesystem::path& dir) {
  // Channel callbacks run on the engine's single thread, while this thread only waits for done.
  // The mutex guards done, which that callback sets.
  vd::Engine engine(1);
  auto channel = std::move(vd::platform::Channel::open(dir, "bench", vd::platform::deliverOn(engine)).value());
  std::vector<double> latencies;
  std::mutex m;
  std::condition_variable finished;
  bool done = false;
  channel->onMessage([&](const vd::json& message) {
    if (message.contains("done")) {
      std::sort(latencies.begin(), latencies.end());
      // Nanoseconds are divided by 1e3 and printed as two numbers on one line, median then p99, in
      // the format benchChannel reads with sscanf.
      std::printf("%.1f %.1f\n", latencies[latencies.size() / 2] / 1e3, latencies[latencies.size() * 99 / 100] / 1e3);
      std::fflush(stdout);
      std::lock_guard lock(m);
      done = true;
      finished.notify_all();
      return;
    }
    latencies.push_back(static_cast<double>(monotonicNs() - message["t"].get<std::int64_t>()));
    (void)channel->post(vd::json{{"t", message["t"]}});
  });
  // The parent blocks on reading this line, so it posts nothing until this channel is open.
  std::printf("ready\n");
  std::fflush(stdout);
  std::unique_lock lock(m);
  finished.wait(lock, [&] { return done; });
  return 0;
}

// Forks a child that re-executes this binary through /proc/self/exe in --echo mode, with the
// child's stdout redirected into the pipe.
void benchChannel(const char* self) {
  char pattern[] = "/tmp/store-bench-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(pattern);
  int out[2];
  check(::pipe(out) == 0, "pipe");
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::execl("/proc/self/exe", self, "--echo", dir.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  // The parent reads the child's output lines through this stream: first "ready", then the latency
  // figures.
  FILE* fromChild = ::fdopen(out[0], "r");
  char line[128];
  check(std::fgets(line, sizeof line, fromChild) != nullptr, "echo start");

  vd::Engine engine(1);
  std::mutex m;
  std::condition_variable answered;
  int answers = 0;
  auto channel = std::move(vd::platform::Channel::open(dir, "bench", vd::platform::deliverOn(engine)).value());
  // Every message the echo process sends counts as one answer.
  channel->onMessage([&](const vd::json&) {
    std::lock_guard lock(m);
    ++answers;
    answered.notify_all();
  });
  const int messages = 2000;
  std::vector<double> roundTrips;
  for (int i = 0; i < messages; ++i) {
    const std::int64_t sent = monotonicNs();
    check(channel->post(vd::json{{"t", sent}, {"tables", {"notes"}}}).ok(), "post");
    std::unique_lock lock(m);
    // answers == i + 1 keeps exactly one message in flight. If no answer arrives within 5 s, check
    // ends the benchmark.
    check(answered.wait_for(lock, std::chrono::seconds(5), [&] { return answers == i + 1; }), "answer");
    roundTrips.push_back(static_cast<double>(monotonicNs() - sent) / 1e3);
  }
  // This message makes the echo process print its figures and leave its wait.
  check(channel->post(vd::json{{"done", true}}).ok(), "post");
  double median = 0;
  double p99 = 0;
  // The child's second line holds the one-way median and p99, in microseconds.
  check(std::fgets(line, sizeof line, fromChild) != nullptr && std::sscanf(line, "%lf %lf", &median, &p99) == 2, "echo result");
  int status = 0;
  ::waitpid(child, &status, 0);
  std::fclose(fromChild);
  std::printf("channel message, one way (%d)       median %.1f us  p99 %.1f us  (round trip median %.1f us)\n", messages, median,
              p99, medianOf(roundTrips));
  // The channel is closed before its directory is removed.
  channel.reset();
  std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  // The child is launched with exactly these arguments, so this test must come before argv[1] is
  // read as a row count.
  if (argc == 3 && std::string(argv[1]) == "--echo") return echo(argv[2]);
  // The default is 100000 rows. stoul throws on text that does not start with a number.
  const std::size_t count = argc > 1 ? std::stoul(argv[1]) : 100000;
  benchStore(count);
  benchChannel(argv[0]);
  return 0;
}
