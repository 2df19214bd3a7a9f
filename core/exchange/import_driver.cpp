/*
 * Writes import items into the notes repository one after another on the engine. runImport makes a
 * shared ImportRun and calls start, which indexes the existing notebooks by lower-cased name and
 * checks an id target. For each item next picks a fresh note id, storeImages hands its images to
 * the ImageStore one at a time, and createNote resolves notebook and tags, swaps the "pending:"
 * image sources for stored references and creates the note, whose callback moves on to the next
 * item. Callbacks hold a shared_ptr to the run, so it lives as long as any of them is outstanding.
 */
#include "core/exchange/import_driver.h"

#include "core/notes/repo.h"
#include "core/notes/search_text.h"
#include "core/util/uuid.h"

#include <map>
#include <set>

namespace vd::exchange {
namespace {

constexpr std::size_t kYieldEvery = 8;

// The document with every "pending:" image given its stored reference, or removed when its
// image could not be stored.
json withReferences(const json& node, const std::map<std::string, std::string>& refs, int depth = 0) {
  const auto content = node.is_object() ? node.find("content") : node.end();
  // A node that is not an object, has no array "content", or lies deeper than 400 levels is
  // returned unchanged, which also bounds the recursion.
  if (!node.is_object() || depth > 400 || content == node.end() || !content->is_array()) return node;
  // Everything but the content is copied here; the content is rebuilt child by child.
  json out = json::object();
  for (const auto& [key, value] : node.items()) {
    if (key != "content") out[key] = value;
  }
  json kept = json::array();
  for (const json& child : *content) {
    if (child.is_object() && child.value("type", "") == "image" && child.contains("attrs") &&
        child["attrs"].is_object()) {
      const std::string src = child["attrs"].value("src", "");
      if (src.starts_with("pending:")) {
        // The key is the text after the 8-character "pending:" prefix, so "pending:img1" looks up
        // "img1"; a missing key means the image was not stored, and the node is dropped by not
        // pushing it.
        const auto it = refs.find(src.substr(8));
        if (it == refs.end()) continue;
        json image = child;
        image["attrs"]["src"] = it->second;
        kept.push_back(std::move(image));
        continue;
      }
    }
    // Other children, including images whose source is not pending, are walked so images nested
    // deeper are replaced too.
    kept.push_back(withReferences(child, refs, depth + 1));
  }
  out["content"] = std::move(kept);
  return out;
}

// The steps form a chain next, storeImages, createNote, next, each called by the one before or by
// its callback, so only one item is in flight at a time.
class ImportRun : public std::enable_shared_from_this<ImportRun> {
 public:
  ImportRun(notes::Repo& repo, ImageStore* images, std::vector<ImportItem> items, ImportTarget target, Engine& engine,
            std::function<void(std::size_t, std::size_t)> onProgress, std::function<void(Result<ImportOutcome>)> done)
      : repo_(repo), images_(images), items_(std::move(items)), target_(std::move(target)), engine_(engine),
        onProgress_(std::move(onProgress)), done_(std::move(done)) {}

  void start() {
    for (const json& nb : repo_.listNotebooks(false)) {
      // try_emplace keeps the first id for names that differ only by case, so "Work" and "work"
      // both map to the notebook listed first.
      notebooks_.try_emplace(notes::lowerCaseUtf8(nb.value("name", "")), nb.value("id", ""));
    }
    if (target_.kind == ImportTarget::Kind::Id) {
      const bool exists = std::any_of(notebooks_.begin(), notebooks_.end(),
                                      [&](const auto& entry) { return entry.second == target_.value; });
      // An id target must name an existing notebook; otherwise the run ends with not_found before
      // any item is written.
      if (!exists) return finish(Error::make("not_found", "notebooks/" + target_.value + " not found"));
    }
    next();
  }

 private:
  // An id target wins; a name target replaces each item's own notebook; with the keep target the
  // item's notebook is used. An absent or empty name gives no notebook, and an unknown name is
  // created once and remembered so later items reuse it.
  Result<std::optional<std::string>> notebookFor(const ImportItem& item) {
    if (target_.kind == ImportTarget::Kind::Id) return std::optional(target_.value);
    const std::optional<std::string> name = target_.kind == ImportTarget::Kind::Name ? std::optional(target_.value) : item.notebook;
    if (!name || name->empty()) return std::optional<std::string>();
    const std::string key = notes::lowerCaseUtf8(*name);
    if (const auto it = notebooks_.find(key); it != notebooks_.end()) return std::optional(it->second);
    const json made = VD_TRY(repo_.createNotebook(*name));
    const std::string id = made.value("id", "");
    notebooks_[key] = id;
    return std::optional(id);
  }

  // Each name goes through ensureTag; an empty answer skips it, and the set keeps an id that two
  // names resolve to from being added twice.
  Result<json> tagIds(const ImportItem& item) {
    json ids = json::array();
    std::set<std::string> seen;
    for (const std::string& name : item.tags) {
      const auto tag = VD_TRY(repo_.ensureTag(name));
      if (!tag) continue;
      const std::string id = tag->value("id", "");
      if (seen.insert(id).second) ids.push_back(id);
    }
    return ids;
  }

  void next() {
    if (index_ == items_.size()) return finish(std::move(outcome_));
    // Every few notes the loop lets whatever else waits on the engine run first.
    if (index_ > 0 && index_ % kYieldEvery == 0 && !yielded_) {
      yielded_ = true;
      engine_.post([self = shared_from_this()] { self->next(); });
      return;
    }
    yielded_ = false;
    // Per-item state is reset: refs_ and pending_ of the previous item must not carry over, and
    // the note id is chosen before the images so they are stored against it.
    noteId_ = newUuid();
    refs_.clear();
    pending_.clear();
    for (const auto& [key, image] : items_[index_].images) pending_.push_back(key);
    storeImages(0);
  }

  void storeImages(std::size_t at) {
    // With no image store nothing is stored, refs_ stays empty, and withReferences then drops
    // every pending image of the note.
    if (images_ == nullptr || at == pending_.size()) return createNote();
    const std::string key = pending_[at];
    // A failed image is counted but does not stop the note; the callback goes on with at + 1, so
    // images are stored strictly one after another.
    images_->addImage(items_[index_].images.at(key), noteId_,
                      [self = shared_from_this(), key, at](Result<std::string> stored) {
                        if (stored.ok()) {
                          self->refs_[key] = *stored;
                          ++self->outcome_.images;
                        } else {
                          ++self->outcome_.imageFails;
                        }
                        self->storeImages(at + 1);
                      });
  }

  void createNote() {
    const ImportItem& item = items_[index_];
    auto notebook = notebookFor(item);
    // A notebook or tag error ends the run through fail, where a quota error becomes a partial
    // outcome instead.
    if (!notebook.ok()) return fail(notebook.takeError());
    auto tags = tagIds(item);
    if (!tags.ok()) return fail(tags.takeError());
    json fields = {{"id", noteId_},
                   {"title", item.title},
                   {"body", withReferences(item.doc, refs_)},
                   {"notebook_id", *notebook ? json(**notebook) : json(nullptr)},
                   {"tag_ids", *tags},
                   {"pinned", item.pinned},
                   {"archived", item.archived},
                   {"source_url", item.sourceUrl ? json(*item.sourceUrl) : json(nullptr)}};
    if (item.createdAt) fields["created_at"] = *item.createdAt;
    repo_.createNote(std::move(fields), [self = shared_from_this()](Result<json> row) {
      if (!row.ok()) return self->fail(row.takeError());
      self->outcome_.ids.push_back(row->value("id", ""));
      ++self->outcome_.notes;
      // index_ advances only after the repository confirms the note, so progress counts written
      // notes and leftover after a quota stop includes the failing item.
      ++self->index_;
      if (self->onProgress_) self->onProgress_(self->index_, self->items_.size());
      self->next();
    });
  }

  void fail(Error error) {
    // A quota error is not reported as a failure: done gets the outcome so far with stopped
    // "quota"; 10 items stopped at index 7 give leftover 3.
    if (!isQuotaError(error)) return finish(std::move(error));
    outcome_.stopped = "quota";
    outcome_.leftover = items_.size() - index_;
    finish(std::move(outcome_));
  }

  void finish(Result<ImportOutcome> result) {
    if (done_) {
      // done_ is moved out and cleared before the call, so it runs at most once even if finish is
      // reached again.
      auto done = std::move(done_);
      done_ = nullptr;
      done(std::move(result));
    }
  }

  notes::Repo& repo_;
  ImageStore* images_;
  std::vector<ImportItem> items_;
  ImportTarget target_;
  Engine& engine_;
  std::function<void(std::size_t, std::size_t)> onProgress_;
  std::function<void(Result<ImportOutcome>)> done_;
  std::map<std::string, std::string> notebooks_;  // lower-cased name -> id
  std::size_t index_ = 0;
  bool yielded_ = false;
  std::string noteId_;
  std::vector<std::string> pending_;
  std::map<std::string, std::string> refs_;
  ImportOutcome outcome_;
};

}  // namespace

Result<ImportTarget> ImportTarget::fromJson(const json& target) {
  if (target.is_object()) {
    // keep is tested first, so {keep: true, name: "x"} keeps the items' notebooks; name wins over
    // id when both are non-empty strings.
    if (target.value("keep", false) == true) return ImportTarget{Kind::Keep, ""};
    if (target.contains("name") && target["name"].is_string() && !target["name"].get<std::string>().empty()) {
      return ImportTarget{Kind::Name, target["name"].get<std::string>()};
    }
    if (target.contains("id") && target["id"].is_string() && !target["id"].get<std::string>().empty()) {
      return ImportTarget{Kind::Id, target["id"].get<std::string>()};
    }
  }
  return Error::make("invalid", "the import target is {keep: true}, {name} or {id}");
}

json ImportOutcome::toJson() const {
  json out = {{"notes", notes}, {"images", images}, {"imageFails", imageFails}, {"ids", ids}};
  // stopped and leftover appear only for a run that was stopped.
  if (stopped) {
    out["stopped"] = *stopped;
    out["leftover"] = leftover;
  }
  return out;
}

bool isQuotaError(const Error& error) {
  // Any one of the two codes or a "QuotaError" name in the error's extra data is enough.
  return error.code == "quota_db" || error.code == "quota_media" || error.extra.value("name", "") == "QuotaError";
}

void runImport(notes::Repo& repo, ImageStore* images, std::vector<ImportItem> items, ImportTarget target,
               Engine& engine, std::function<void(std::size_t, std::size_t)> onProgress,
               std::function<void(Result<ImportOutcome>)> done) {
  // ImportRun must be owned by a shared_ptr because its steps call shared_from_this; once start
  // returns, only pending callbacks keep it alive.
  std::make_shared<ImportRun>(repo, images, std::move(items), std::move(target), engine, std::move(onProgress),
                              std::move(done))
      ->start();
}

}  // namespace vd::exchange
