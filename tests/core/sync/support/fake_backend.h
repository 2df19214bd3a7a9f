#pragma once
// An in-process stand-in for the backend's sync_push / sync_pull rules (compare-and-swap on
// base_version, a version per row, one growing seq for the pull cursor). It exists only so a
// test can fail requests before or after they are applied, cut pages short and hold answers
// back; the real backend is exercised by the end-to-end tests.
#include "core/sync/transport.h"
#include "core/util/result.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <string>

namespace vd::test {

struct FaultRates {
  double failBefore = 0;  // the request fails and changes nothing
  double failAfter = 0;   // the request is applied, then the answer is lost
  double shortPage = 0;   // a pull page holds fewer rows than asked, with has_more
};

class FakeBackend {
 public:
  explicit FakeBackend(std::uint64_t seed) : rng_(seed) {}

  json push(const json& changes);
  json pull(const json& cursor, std::size_t limit, bool shortPage);

  // id -> row as the backend holds it (with version and seq).
  const std::map<std::string, json>& rows() const { return rows_; }
  FaultRates faults;
  std::mt19937_64& rng() { return rng_; }

 private:
  std::map<std::string, json> rows_;
  std::map<std::int64_t, std::string> bySeq_;
  std::map<std::string, std::string> tables_;
  std::int64_t seq_ = 0;
  std::mt19937_64 rng_;
};

// One device's connection: calls are applied and answered later, when the test delivers them,
// so other work (local edits, restarts) can happen while a request is in flight.
class FakeTransport final : public sync::SyncTransport {
 public:
  FakeTransport(FakeBackend& backend, std::deque<std::function<void()>>& queue) : backend_(backend), queue_(queue) {}
  ~FakeTransport() override { *alive_ = false; }
  void push(json changes, sync::Answer done) override;
  void pull(json cursor, std::size_t limit, sync::Answer done) override;

 private:
  void deliver(std::function<json()> apply, sync::Answer done);
  FakeBackend& backend_;
  std::deque<std::function<void()>>& queue_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vd::test
