/*
 * FakeBackend keeps rows by id, each with a version and a seq, plus an index from seq back to id.
 * push applies a change only when its base_version equals the stored version (0 for a row it has
 * never seen); otherwise it answers conflict with the stored row. pull walks the seq index after a
 * cursor. FakeTransport does not call the backend at once: it queues a closure on the shared
 * queue, and when the test runs that closure the fault rates may fail it before or after the
 * backend applies it.
 */
#include "tests/core/sync/support/fake_backend.h"

namespace vd::test {

json FakeBackend::push(const json& changes) {
  json results = json::array();
  for (const auto& change : changes) {
    const std::string id = change["id"];
    const std::string table = change["table"];
    // A change without a numeric base_version counts as base 0. Example: the stored row has
    // version 3 and the change carries base 2, so it conflicts; base 3 applies and the row gets
    // version 4.
    const std::int64_t base = change["base_version"].is_number() ? change["base_version"].get<std::int64_t>() : 0;
    const auto it = rows_.find(id);
    const std::int64_t current = it == rows_.end() ? 0 : it->second["version"].get<std::int64_t>();
    if (it != rows_.end() && current != base) {
      results.push_back({{"table", table}, {"id", id}, {"status", "conflict"}, {"server", it->second}});
      continue;
    }
    json row = change["row"];
    row["version"] = current + 1;
    row["seq"] = ++seq_;
    // Dropping the row's old seq keeps one index entry per row, at its latest seq, so a pull from
    // an earlier cursor returns the row once, in its newest form.
    if (it != rows_.end()) bySeq_.erase(it->second["seq"].get<std::int64_t>());
    bySeq_[seq_] = id;
    rows_[id] = row;
    tables_[id] = table;
    results.push_back({{"table", table}, {"id", id}, {"status", "applied"}, {"version", current + 1}, {"seq", seq_}});
  }
  return {{"results", results}};
}

json FakeBackend::pull(const json& cursor, std::size_t limit, bool shortPage) {
  const std::int64_t from = cursor.is_number() ? cursor.get<std::int64_t>() : 0;
  // A short page asks for 1 to limit-1 rows. Example: limit 100 gives 1..99, so has_more stays
  // true whenever more rows remain.
  if (shortPage && limit > 1) limit = 1 + rng_() % (limit - 1);
  json rows = json::array();
  std::int64_t last = from;
  auto it = bySeq_.upper_bound(from);
  for (; it != bySeq_.end() && rows.size() < limit; ++it) {
    rows.push_back({{"table", tables_.at(it->second)}, {"row", rows_.at(it->second)}});
    last = it->first;
  }
  // The cursor is the seq of the last row returned; an empty page hands back the incoming cursor
  // unchanged.
  return {{"rows", rows}, {"cursor", last}, {"has_more", it != bySeq_.end()}};
}

void FakeTransport::deliver(std::function<json()> apply, sync::Answer done) {
  // The destructor of FakeTransport frees alive_, so a closure still in the shared queue finds the
  // weak_ptr expired and answers nothing.
  std::weak_ptr<bool> alive = alive_;
  queue_.push_back([this, alive, apply = std::move(apply), done = std::move(done)] {
    if (alive.expired()) return;  // the device restarted: its requests died with it
    std::uniform_real_distribution<double> u(0, 1);
    const FaultRates& f = backend_.faults;
    if (u(backend_.rng()) < f.failBefore) return done(Error::make("network", "connection refused"));
    json answer = apply();
    if (u(backend_.rng()) < f.failAfter) return done(Error::make("timeout", "the answer was lost"));
    done(std::move(answer));
  });
}

void FakeTransport::push(json changes, sync::Answer done) {
  deliver([this, changes = std::move(changes)] { return backend_.push(changes); }, std::move(done));
}

void FakeTransport::pull(json cursor, std::size_t limit, sync::Answer done) {
  deliver([this, cursor = std::move(cursor), limit] {
    std::uniform_real_distribution<double> u(0, 1);
    // The short-page roll happens when the request is delivered, not when it is sent.
    return backend_.pull(cursor, limit, u(backend_.rng()) < backend_.faults.shortPage);
  }, std::move(done));
}

}  // namespace vd::test
