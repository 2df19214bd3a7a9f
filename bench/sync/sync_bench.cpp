// sync_bench: a new device's first sync pulling many notes, and one device pushing many
// changed notes, through the sync engine against verdalis-server on a private PostgreSQL. The
// reference is the server's own push/pull throughput measured in the same run with raw
// procedure calls (HTTP + JSON only, no client-side work).
//
//   sync_bench [--notes 100000] [--changed 10000]
// Build with the release preset; starts its own PostgreSQL cluster (scripts/pg.sh) and server.
#include "core/backend/client.h"
#include "core/store/row.h"
#include "core/sync/sync_engine.h"
#include "tests/server/support/pg_cluster.h"
#include "tests/server/support/server_process.h"

#include <chrono>
#include <cstdio>
#include <future>

namespace {

using vd::json;
using Steady = std::chrono::steady_clock;

// A note of about 2 KB of text in eight paragraphs, as the other benchmarks use.
json noteRow(const std::string& id, const std::string& workspace, const std::string& title) {
  json paragraphs = json::array();
  std::string text;
  for (int p = 0; p < 8; ++p) {
    std::string line = title + ", paragraph " + std::to_string(p) + ": ";
    while (line.size() < 256) line += "a benchmark sentence of ordinary words, as notes hold. ";
    line.resize(256);
    paragraphs.push_back({{"type", "paragraph"}, {"content", json::array({{{"type", "text"}, {"text", line}}})}});
    text += (p ? "\n" : "") + line;
  }
  return {{"id", id}, {"workspace_id", workspace}, {"notebook_id", nullptr}, {"title", title},
          {"body", {{"type", "doc"}, {"content", paragraphs}}}, {"body_text", text}, {"tag_ids", json::array()},
          {"pinned", false}, {"archived", false}, {"trashed_at", nullptr}, {"source_url", nullptr}, {"deleted", false},
          {"clocks", {{"title", "1700000000000-0000-bench001"}, {"body", "1700000000000-0000-bench001"}}},
          {"created_at", "2026-01-01T00:00:00.000Z"}, {"updated_at", "2026-01-01T00:00:00.000Z"}};
}

double seconds(Steady::time_point since) { return std::chrono::duration<double>(Steady::now() - since).count(); }

// Raw pushes of rows in batches of 100; returns rows/s.
double rawPush(vd::test::BackendClient& client, const std::string& token, const std::vector<json>& changes) {
  const auto t0 = Steady::now();
  for (std::size_t i = 0; i < changes.size(); i += 100) {
    json batch = json::array();
    for (std::size_t j = i; j < std::min(changes.size(), i + 100); ++j) batch.push_back(changes[j]);
    const auto reply = client.rpc(token, "sync_push", json{{"p_changes", batch}});
    if (reply.status != 200) std::fprintf(stderr, "push failed: %ld %s\n", reply.status, reply.body.substr(0, 200).c_str());
  }
  return static_cast<double>(changes.size()) / seconds(t0);
}

// Raw pull of everything by pages of 500; returns rows/s.
double rawPull(vd::test::BackendClient& client, const std::string& token, std::size_t& rows) {
  const auto t0 = Steady::now();
  json cursor = nullptr;
  rows = 0;
  for (bool more = true; more;) {
    const auto reply = client.rpc(token, "sync_pull", json{{"p_cursor", cursor}, {"p_limit", 500}});
    const json page = json::parse(reply.body, nullptr, false);
    if (!page.is_object() || !page.contains("rows")) break;
    rows += page["rows"].size();
    cursor = page["cursor"];
    more = page["has_more"].get<bool>();
  }
  return static_cast<double>(rows) / seconds(t0);
}

// The production transport, timing each call from request to answer: what is left of a
// phase's time is the device's own work (JSON, merge, the database).
class TimedTransport final : public vd::sync::SyncTransport {
 public:
  explicit TimedTransport(std::unique_ptr<vd::sync::RpcTransport> inner) : inner_(std::move(inner)) {}
  void push(json changes, vd::sync::Answer done) override { inner_->push(std::move(changes), timed(std::move(done))); }
  void pull(json cursor, std::size_t limit, vd::sync::Answer done) override {
    inner_->pull(std::move(cursor), limit, timed(std::move(done)));
  }
  double waited = 0;  // seconds, summed over calls (pull calls overlap the device's work)

 private:
  vd::sync::Answer timed(vd::sync::Answer done) {
    return [this, t0 = Steady::now(), done = std::move(done)](vd::Result<json> answer) {
      waited += seconds(t0);
      done(std::move(answer));
    };
  }
  std::unique_ptr<vd::sync::RpcTransport> inner_;
};

// A device: its database in a temporary profile, its engine thread, the production transport.
struct Device {
  vd::test::TempDir dir;
  vd::Engine engine;
  std::unique_ptr<vd::store::Store> store;
  std::unique_ptr<vd::store::Hlc> hlc;
  std::unique_ptr<TimedTransport> transport;
  std::unique_ptr<vd::sync::EngineTimers> timers;
  std::unique_ptr<vd::sync::ProfileRunLock> lock;
  std::unique_ptr<vd::sync::SyncEngine> sync;

  Device(const vd::test::ServerProcess& server, const vd::test::Session& session) {
    engine.runSync([&] {
      store = vd::store::openDatabase(dir.path(), vd::store::databaseName(session.userId)).value();
      hlc = std::make_unique<vd::store::Hlc>(store->nodeId(), vd::SystemClock::instance());
      auto client = std::make_shared<vd::backend::BackendClient>(
          vd::backend::BackendSettings{server.url(), server.anonKey(), server.url()},
          vd::backend::TokenProvider{[token = session.accessToken] { return std::optional(token); }, {}});
      transport = std::make_unique<TimedTransport>(std::make_unique<vd::sync::RpcTransport>(engine, client));
      timers = std::make_unique<vd::sync::EngineTimers>(engine);
      lock = std::make_unique<vd::sync::ProfileRunLock>(engine, dir.path());
      sync = std::make_unique<vd::sync::SyncEngine>(
          vd::sync::SyncDeps{*store, *hlc, vd::SystemClock::instance(), *transport, *timers, *lock, vd::store::NewIdFn(&vd::newUuid), {}}, vd::sync::SyncCallbacks{});
    });
  }
  ~Device() {
    engine.runSync([&] {
      sync.reset();
      lock.reset();
      transport.reset();
      store->close();
    });
  }
  // Runs until nothing is left to push; answers the summed counters.
  vd::sync::RunCounters syncUntilClean() {
    vd::sync::RunCounters total;
    for (int run = 0; run < 100; ++run) {
      std::promise<vd::Result<vd::sync::RunCounters>> done;
      engine.post([&] { sync->syncOnce([&](vd::Result<vd::sync::RunCounters> r) { done.set_value(std::move(r)); }); });
      auto r = done.get_future().get();
      if (!r.ok()) {
        std::fprintf(stderr, "sync failed: %s\n", r.error().message.c_str());
        break;
      }
      total.pulled += r->pulled;
      total.pushed += r->pushed;
      total.conflicts += r->conflicts;
      std::size_t pending = 0;
      engine.runSync([&] { pending = store->countDirty().value(); });
      if (pending == 0) break;
    }
    return total;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::size_t notes = 100'000, changed = 10'000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const auto value = static_cast<std::size_t>(std::strtoull(argv[i + 1], nullptr, 10));
    if (flag == "--notes") notes = std::max<std::size_t>(1, value);
    else if (flag == "--changed") changed = std::max<std::size_t>(1, value);
  }
  changed = std::min(changed, notes / 3);
  auto pg = vd::test::PgCluster::start();
  auto server = vd::test::ServerProcess::start(pg->conninfo());
  vd::test::BackendClient client(server->url(), server->anonKey());
  const auto first = client.signIn("sync-bench@example.test", "benchmark password", "sign_up");
  const auto second = client.signIn("sync-bench@example.test", "benchmark password");
  const std::string workspace = json::parse(client.rpc(first.accessToken, "my_workspaces", json::object()).body)[0]["id"];
  std::printf("verdalis-server at %s; %zu notes of ~2 KB, %zu changed\n", server->url().c_str(), notes, changed);

  std::vector<std::string> ids;
  std::vector<json> creates;
  for (std::size_t i = 0; i < notes; ++i) {
    ids.push_back(vd::test::newRowId());
    creates.push_back({{"table", "notes"}, {"id", ids.back()}, {"base_version", nullptr},
                       {"row", noteRow(ids.back(), workspace, "Note " + std::to_string(i))}});
  }
  const double refCreate = rawPush(client, first.accessToken, creates);
  creates.clear();

  // The machine's load drifts, so each reference is measured before and after the device's
  // phase and the mean is the one compared against.
  std::size_t pulledRaw = 0;
  const double refPullBefore = rawPull(client, second.accessToken, pulledRaw);
  Device device(*server, second);
  auto t0 = Steady::now();
  const auto firstSync = device.syncUntilClean();
  const double pullSeconds = seconds(t0), pullWaited = device.transport->waited;
  const double refPullAfter = rawPull(client, second.accessToken, pulledRaw);

  // Raw changes to one third of the notes, the device's to another (as the note engine would
  // make them), raw changes to a third third.
  const auto rawUpdates = [&](std::size_t from) {
    std::vector<json> updates;
    for (std::size_t i = from; i < from + changed; ++i) {
      updates.push_back({{"table", "notes"}, {"id", ids[i]}, {"base_version", 1},
                         {"row", noteRow(ids[i], workspace, "Raw change " + std::to_string(i))}});
    }
    return rawPush(client, first.accessToken, updates);
  };
  const double refPushBefore = rawUpdates(changed);
  device.syncUntilClean();  // takes in those changes now, so the timed run only pushes
  device.engine.runSync([&] {
    (void)device.store->batch([&]() -> vd::Result<void> {
      for (std::size_t i = 0; i < changed; ++i) {
        json row = device.store->get("notes", ids[i]).value().value();
        row["title"] = "Changed " + std::to_string(i);
        row["clocks"]["title"] = device.hlc->tick();
        row["_dirty"] = 1;
        VD_TRY_VOID(device.store->put("notes", row));
      }
      return vd::okResult();
    });
  });
  device.transport->waited = 0;
  t0 = Steady::now();
  const auto pushSync = device.syncUntilClean();
  const double pushSeconds = seconds(t0), pushWaited = device.transport->waited;
  const double refPushAfter = rawUpdates(2 * changed);

  const double pullRate = static_cast<double>(firstSync.pulled) / pullSeconds, refPull = (refPullBefore + refPullAfter) / 2;
  const double pushRate = static_cast<double>(pushSync.pushed) / pushSeconds, refPush = (refPushBefore + refPushAfter) / 2;
  std::printf("first sync of a new device: %zu rows pulled in %.1f s, %7.0f rows/s; raw sync_pull %7.0f rows/s (%.0f before, %.0f after); ratio %.2f\n",
              firstSync.pulled, pullSeconds, pullRate, refPull, refPullBefore, refPullAfter, pullRate / refPull);
  std::printf("  pull calls took %.1f s from request to answer, overlapping the device storing pages\n", pullWaited);
  std::printf("push of changed notes:      %zu rows pushed in %.1f s, %7.0f rows/s; raw sync_push %7.0f rows/s (%.0f before, %.0f after); ratio %.2f\n",
              pushSync.pushed, pushSeconds, pushRate, refPush, refPushBefore, refPushAfter, pushRate / refPush);
  std::printf("  push calls took %.1f s from request to answer, the device's own work %.1f s; %zu conflicts\n", pushWaited,
              pushSeconds - pushWaited, pushSync.conflicts);
  std::printf("(raw sync_push of the new notes: %.0f rows/s)\n", refCreate);
  return 0;
}
