#pragma once
// What the calendar needs of the engine that stores events: the event operations of one
// workspace. The note engine (notes::Repo) is the one implementation; importing, exporting and
// the bridge work on this interface, so the calendar never depends on the notes module.
#include "core/util/result.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vd::calendar {

struct StoredEvent {
  std::string id;
  json data;  // the event record
  std::string createdAt;
  std::string updatedAt;
};

class EventBook {
 public:
  virtual ~EventBook() = default;
  // The events of the workspace that are not deleted and whose record has a start.
  virtual std::vector<StoredEvent> listEvents() const = 0;
  // Nothing when the row is missing, deleted or has no record.
  virtual std::optional<StoredEvent> getEvent(const std::string& id) const = 0;
  // Normalises the input into a record and stores it as a new event ("bad_start" when the start
  // can't be read).
  virtual Result<StoredEvent> createEvent(const json& input) = 0;
  // Lays the patch over the stored record, normalises the whole and stores it; "not_found"
  // ("event not found") when there is no record.
  virtual Result<StoredEvent> updateEvent(const std::string& id, const json& patch) = 0;
  // Leaves a tombstone (deleted, no record) that syncs.
  virtual Result<void> deleteEvent(const std::string& id) = 0;
  // Runs `work` with its writes stored together, at the cost of one write: when it fails, none
  // of them stays. Imports use it so that two thousand events don't wait for two thousand
  // commits to the disk.
  virtual Result<void> together(const std::function<Result<void>()>& work) = 0;
};

}  // namespace vd::calendar
