/*
 * Keeps one workspace's list of encrypted notebooks. The constructor seeds it from the cached
 * copy. refresh reads the list from the server procedure or local meta, caches it and passes it to
 * the sealing through adopt. set writes one change and then refreshes. Server calls run through
 * engine background, and a shared alive flag, cleared by the destructor, makes results that arrive
 * after destruction be dropped. state_ records the outcome of the last read.
 */
#include "core/notes/encrypted_notebooks.h"

#include <algorithm>

namespace vd::notes {
namespace {

// The rows of a list as read: objects naming a notebook; anything else is dropped.
std::vector<json> rowsOf(const json& value) {
  std::vector<json> rows;
  if (!value.is_array()) return rows;
  for (const auto& row : value) {
    // Keeping only rows whose notebook_id is a string lets setLocally compare r["notebook_id"]
    // directly.
    if (row.is_object() && row.value("notebook_id", json()).is_string()) rows.push_back(row);
  }
  return rows;
}

// The backend signals a missing procedure either by the error code or by the extra flag.
bool missingProcedure(const Error& e) { return e.code == "missing" || e.extra.value("missing", false); }

// Callers may pass an empty done; wrapping it lets every path call it unconditionally.
std::function<void(Result<void>)> orNothing(std::function<void(Result<void>)> done) {
  return done ? std::move(done) : [](Result<void>) {};
}

}  // namespace

EncryptedNotebooks::EncryptedNotebooks(EncryptedNotebooksOptions options) : options_(std::move(options)) {
  auto cached = options_.store->getMeta(metaKey() + ":cache");
  // An unreadable or absent cache is ignored: the list stays empty and the state stays "unknown".
  if (cached.ok() && *cached) adopt(rowsOf(**cached));
}

EncryptedNotebooks::~EncryptedNotebooks() { *alive_ = false; }

bool EncryptedNotebooks::touchedBy(const std::vector<std::string>& tables) {
  return std::any_of(tables.begin(), tables.end(), [](const std::string& t) { return t == "notebooks" || t == "notes"; });
}

void EncryptedNotebooks::adopt(std::vector<json> rows) {
  list_ = std::move(rows);
  options_.sealing->setEncryptedNotebooks(list_);
}

void EncryptedNotebooks::refresh(std::function<void(Result<void>)> done) {
  done = orNothing(std::move(done));
  const auto finish = [this, done](Result<json> read) {
    if (!read.ok()) {
      const Error& e = read.error();
      // On failure, list_ and the sealing keep the previous list.
      state_ = missingProcedure(e) ? "missing" : "offline";
      return done(read.takeError());
    }
    state_ = "ok";
    std::vector<json> rows = rowsOf(*read);
    // A cache that cannot be written only costs the next offline start its list.
    (void)options_.store->setMeta(metaKey() + ":cache", json(rows));
    adopt(std::move(rows));
    done(okResult());
  };
  if (!options_.rpc) {
    auto stored = options_.store->getMeta(metaKey());
    if (!stored.ok()) return finish(stored.takeError());
    // With no stored list yet, the read is an empty array, giving "ok" with no notebooks.
    return finish(stored->value_or(json::array()));
  }
  std::weak_ptr<bool> alive = alive_;
  options_.engine->background(
      [rpc = options_.rpc, ws = options_.workspaceId] { return rpc("list_encrypted_notebooks", {{"p_workspace", ws}}); },
      [alive, finish](Result<json> read) {
        // The callback captures this through finish; the alive check keeps it from running after
        // destruction.
        if (alive.lock()) finish(std::move(read));
      });
}

Result<void> EncryptedNotebooks::setLocally(const std::string& notebookId, bool on) {
  auto stored = VD_TRY(options_.store->getMeta(metaKey()));
  std::vector<json> rows = rowsOf(stored.value_or(json::array()));
  const auto it = std::find_if(rows.begin(), rows.end(), [&](const json& r) { return r["notebook_id"] == notebookId; });
  // Turning on a notebook already listed, or off one not listed, writes nothing.
  if (on == (it != rows.end())) return okResult();  // already so
  if (on) {
    rows.push_back({{"notebook_id", notebookId},
                    {"owner_id", options_.sealing->keyringUser()},
                    {"owner_email", nullptr},
                    {"created_at", isoFromMs(options_.clock->nowMs())}});
  } else {
    rows.erase(it);
  }
  return options_.store->setMeta(metaKey(), json(rows));
}

void EncryptedNotebooks::set(const std::string& notebookId, bool on, std::function<void(Result<void>)> done) {
  if (notebookId.empty()) {
    // done is posted rather than called, so it never runs inside set itself.
    options_.engine->post([done] { done(Error::make("invalid", "notebook id is empty")); });
    return;
  }
  if (!options_.rpc) {
    auto written = setLocally(notebookId, on);
    if (!written.ok()) {
      options_.engine->post([done, error = written.takeError()] { done(error); });
      return;
    }
    refresh(std::move(done));
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  options_.engine->background(
      [rpc = options_.rpc, ws = options_.workspaceId, notebookId, on] {
        return rpc("set_notebook_encrypted", {{"p_workspace", ws}, {"p_notebook", notebookId}, {"p_on", on}});
      },
      [this, alive, done](Result<json> written) {
        if (!alive.lock()) return;
        if (!written.ok()) {
          const Error& e = written.error();
          // Other failures leave state_ as it was and skip the refresh.
          if (missingProcedure(e)) state_ = "missing";
          return done(written.takeError());
        }
        // done receives the refresh's result, so a failed re-read is reported even though the
        // write succeeded.
        refresh(done);
      });
}

}  // namespace vd::notes
