/*
 * Runs a seeded, random sequence of steps. Each step advances a manual clock, picks a device, and
 * restarts it, edits a note, starts a sync run, or delivers one queued request. The devices share
 * one FakeBackend, one request queue, one set of timers and a lock that is always free. Each
 * device keeps an in-memory store across restarts. During edits the code records the newest value
 * of each title and source_url and every paragraph token typed. At the end, settle turns the
 * faults off and syncs, and check compares each device with the backend; only the first failure
 * found is kept.
 */
#include "tests/core/sync/support/sync_sim.h"

#include "core/store/row.h"
#include "core/store/store.h"
#include "core/sync/sync_engine.h"
#include "tests/core/sync/support/manual_time.h"

#include <map>
#include <set>
#include <sstream>

namespace vd::test {
namespace {

constexpr const char* kWorkspace = "6f1c1c7e-0000-4000-8000-00000000000a";

struct Device {
  std::unique_ptr<store::Store> store;
  std::unique_ptr<store::Hlc> hlc;
  std::unique_ptr<FakeTransport> transport;
  std::unique_ptr<sync::SyncEngine> engine;
};

json paragraph(const std::string& text) {
  return {{"type", "paragraph"}, {"content", json::array({{{"type", "text"}, {"text", text}}})}};
}

class Simulation {
 public:
  // The step generator and the backend's generator both come from the one seed, so a seed replays
  // the same run, while the xor keeps the two streams different.
  explicit Simulation(const SimOptions& options) : options_(options), backend_(options.seed), rng_(options.seed ^ 0x5eed) {
    for (int i = 0; i < options.devices; ++i) {
      devices_.emplace_back();
      // The store is opened once per device, and boot keeps it, so a restart loses only the engine
      // and its requests.
      devices_.back().store = store::openMemoryStore("korvel-notes-sim");
      boot(devices_.back());
    }
  }

  SimReport run() {
    backend_.faults = options_.faults;
    for (int step = 0; step < options_.steps && report_.failure.empty(); ++step) {
      clock_.advance(static_cast<std::int64_t>(rng_() % 50));
      Device& d = devices_[rng_() % devices_.size()];
      // roll runs from 0 to 0.999 in steps of 0.001. With restartRate 0.02 the split is about 2%
      // restarts, 38% edits, 25% runs and 35% deliveries, and a delivery is skipped when the queue
      // is empty.
      const auto roll = static_cast<double>(rng_() % 1000) / 1000.0;
      if (roll < options_.restartRate) {
        boot(d);
      } else if (roll < 0.40) {
        edit(d);
      } else if (roll < 0.65) {
        startRun(d);
      } else if (!queue_.empty()) {
        deliverOne();
      }
    }
    settle();
    if (report_.failure.empty()) check();
    return report_;
  }

 private:
  // Ids are drawn from rng_, so the same seed gives the same ids.
  std::string newId() {
    static const char* hex = "0123456789abcdef";
    std::string id = "xxxxxxxx-xxxx-4xxx-8xxx-xxxxxxxxxxxx";
    for (char& c : id) {
      if (c == 'x') c = hex[rng_() % 16];
    }
    return id;
  }

  // A restart: the engine and its requests in flight are gone, the database stays.
  void boot(Device& d) {
    // The engine is dropped first, because it refers to the transport. Replacing the transport
    // then destroys the old one, so its queued requests answer nothing.
    d.engine.reset();
    d.transport = std::make_unique<FakeTransport>(backend_, queue_);
    d.hlc = std::make_unique<store::Hlc>(d.store->nodeId(), clock_);
    sync::SyncDeps deps{*d.store, *d.hlc, clock_, *d.transport, timers_, lock_, [this] { return newId(); }, {}};
    d.engine = std::make_unique<sync::SyncEngine>(deps, sync::SyncCallbacks{});
  }

  void startRun(Device& d) {
    ++report_.runs;
    // network and timeout are the only codes the injected faults produce, so any other error is a
    // failure.
    d.engine->syncOnce([this](Result<sync::RunCounters> r) {
      if (r.ok()) {
        report_.conflictCopies += r->conflictCopies;
        return;
      }
      ++report_.failedRuns;
      const std::string& code = r.error().code;
      if (code != "network" && code != "timeout" && report_.failure.empty()) {
        report_.failure = "a run failed for a reason no fault explains: " + code + " " + r.error().message;
      }
    });
  }

  void deliverOne() {
    // A random queue position lets answers arrive out of order and interleave across devices.
    const std::size_t at = rng_() % queue_.size();
    auto fn = std::move(queue_[at]);
    queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(at));
    fn();
  }

  void drain() {
    while (!queue_.empty()) deliverOne();
  }

  // The clocks are compared as strings, so this relies on clock strings sorting in time order; a
  // later edit with a smaller clock leaves the recorded value unchanged.
  void record(const std::string& id, const std::string& field, const json& row) {
    const std::string clock = row["clocks"][field];
    auto& last = lastEdit_[{id, field}];
    if (clock > last.first) last = {clock, row[field]};
  }

  void edit(Device& d) {
    ++report_.edits;
    // The trailing dot keeps tokens apart in substring searches: "T1." is not found inside "T12.".
    const std::string token = "T" + std::to_string(++tokens_) + ".";
    std::vector<json> live;
    for (const auto& id : created_) {
      auto row = d.store->get("notes", id);
      if (row.ok() && *row && !(**row).value("deleted", false)) live.push_back(**row);
    }
    const auto kind = rng_() % 10;
    // A new note is made when the device has no live note or kind is 0, that is, one time in ten.
    if (live.empty() || kind == 0) {
      const std::string id = newId();
      json doc = {{"type", "doc"}, {"content", json::array({paragraph(token)})}};
      json row = store::newRow("notes", {{"title", token}, {"body", doc}, {"body_text", token}},
                               {id, kWorkspace, d.hlc->tick()}, clock_);
      created_.push_back(id);
      bodyTokens_[id].push_back(token);
      record(id, "title", row);
      (void)d.store->put("notes", row);
      return;
    }
    json row = live[rng_() % live.size()];
    const std::string id = row["id"];
    // Kinds 1 to 3 edit the title, 4 to 5 source_url, 6 to 8 the body, and 9 deletes the note.
    if (kind <= 3) {
      row["title"] = token;
      row["clocks"]["title"] = d.hlc->tick();
      record(id, "title", row);
    } else if (kind <= 5) {
      // Every value is new: a field whose edits repeat values (a flag toggled back and forth)
      // cannot tell which edit came last by its value alone.
      row["source_url"] = "https://example.test/" + token;
      row["clocks"]["source_url"] = d.hlc->tick();
      record(id, "source_url", row);
    } else if (kind <= 8) {
      json& content = row["body"]["content"];
      auto& tokens = bodyTokens_[id];
      if (!content.empty() && rng_() % 2 == 0) {
        // Rewriting a paragraph: two devices doing it to the same one is what makes a copy.
        json& text = content[rng_() % content.size()]["content"][0]["text"];
        // The replaced paragraph is dropped from the expected tokens because this edit
        // deliberately removes it.
        std::erase(tokens, text.get<std::string>());
        text = token;
      } else {
        const auto at = static_cast<std::ptrdiff_t>(rng_() % (content.size() + 1));
        content.insert(content.begin() + at, paragraph(token));
      }
      row["clocks"]["body"] = d.hlc->tick();
      // Body edits are checked through their tokens, not lastEdit_, since merged bodies are not
      // the value of any single edit.
      tokens.push_back(token);
    } else {
      row["deleted"] = true;
      row["clocks"]["deleted"] = d.hlc->tick();
    }
    row["updated_at"] = isoFromMs(clock_.nowMs());
    row["_dirty"] = 1;
    (void)d.store->put("notes", row);
  }

  // Faults off, every device syncs until nothing moves.
  void settle() {
    // Requests still queued are delivered while the faults remain on. Then there are four
    // fault-free rounds of one run per device, each drained at once.
    drain();
    backend_.faults = {};
    for (int round = 0; round < 4 && report_.failure.empty(); ++round) {
      for (auto& d : devices_) {
        startRun(d);
        drain();
      }
    }
  }

  void fail(const std::string& what) {
    if (report_.failure.empty()) report_.failure = what;
  }

  void check() {
    const auto& server = backend_.rows();
    report_.rows = server.size();
    for (std::size_t i = 0; i < devices_.size(); ++i) {
      auto& st = *devices_[i].store;
      const std::string who = "device " + std::to_string(i) + ": ";
      if (st.countDirty().value() != 0) fail(who + "dirty rows remain");
      auto rows = st.all("notes").value();
      std::map<std::string, json> local;
      for (auto& r : rows) local[r["id"]] = r;
      for (const auto& [id, srow] : server) {
        const auto it = local.find(id);
        // A row deleted on the backend may be absent from a device or present there as deleted,
        // but it must not be live.
        if (srow.value("deleted", false)) {
          if (it != local.end() && !it->second.value("deleted", false)) fail(who + "kept a row deleted elsewhere: " + id);
          continue;
        }
        if (it == local.end()) {
          fail(who + "misses row " + id);
          continue;
        }
        for (const auto& field : store::SYNCED_FIELDS("notes")) {
          if (!store::sameValue(it->second.value(field, json()), srow.value(field, json()))) {
            fail(who + "row " + id + " differs in " + field);
          }
        }
      }
      // Every local row, conflict copies included, must have reached the backend.
      for (const auto& [id, row] : local) {
        if (!server.count(id)) fail(who + "row never reached the backend: " + id);
      }
    }
    // Each field ends with the value of its latest edit.
    for (const auto& [key, edit] : lastEdit_) {
      const auto it = server.find(key.first);
      if (it == server.end() || it->second.value("deleted", false)) continue;
      if (!store::sameValue(it->second.value(key.second, json()), edit.second)) {
        fail("the latest edit of " + key.second + " in " + key.first + " was lost");
      }
    }
    // Every paragraph typed lives on, in its note or in a conflict copy.
    std::string copies;
    for (const auto& [id, row] : server) {
      // Conflict copies are found by their title suffix, and their bodies are joined into one
      // string to search for tokens.
      if (row.value("title", json("")).is_string() && row.value("title", std::string()).ends_with(" (conflict copy)")) {
        copies += row.value("body", json()).dump();
      }
    }
    for (const auto& [id, tokens] : bodyTokens_) {
      const auto it = server.find(id);
      // Tokens of deleted notes are not checked.
      if (it == server.end() || it->second.value("deleted", false)) continue;
      const std::string body = it->second.value("body", json()).dump();
      for (const auto& token : tokens) {
        if (body.find(token) == std::string::npos && copies.find(token) == std::string::npos) {
          fail("paragraph " + token + " of " + id + " was lost");
        }
      }
    }
  }

  SimOptions options_;
  ManualClock clock_;
  ManualTimers timers_{clock_};
  FreeRunLock lock_;
  FakeBackend backend_;
  std::mt19937_64 rng_;
  std::deque<std::function<void()>> queue_;
  std::vector<Device> devices_;
  std::vector<std::string> created_;
  std::map<std::string, std::vector<std::string>> bodyTokens_;
  std::map<std::pair<std::string, std::string>, std::pair<std::string, json>> lastEdit_;
  int tokens_ = 0;
  SimReport report_;
};

}  // namespace

SimReport runSyncSimulation(const SimOptions& options) { return Simulation(options).run(); }

}  // namespace vd::test
