#pragma once
// Writing import items into the workspace: notebooks looked up or made once, tags through the
// engine, each note's images stored first and the note created once with its final references,
// and a stop that keeps what was written when storage runs out.
#include "core/exchange/import/import_item.h"
#include "core/util/engine.h"
#include "core/util/result.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vd::notes {
class Repo;
}

namespace vd::exchange {

// Where imported images are stored: the attachments of the note that will be created with
// this id. Answers the reference the document uses ("att:" + id, or the "slocal:" key).
class ImageStore {
 public:
  virtual ~ImageStore() = default;
  virtual void addImage(const ImportImage& image, const std::string& noteId,
                        std::function<void(Result<std::string>)> done) = 0;
};

struct ImportTarget {
  enum class Kind { Keep, Name, Id };
  Kind kind = Kind::Keep;
  std::string value;  // the notebook's name or id
  // {keep: true}, {name}, or {id}; "invalid" otherwise.
  static Result<ImportTarget> fromJson(const json& target);
};

struct ImportOutcome {
  std::size_t notes = 0;
  std::size_t images = 0;
  std::size_t imageFails = 0;
  std::vector<std::string> ids;
  std::optional<std::string> stopped;  // "quota" when storage ran out
  std::size_t leftover = 0;            // items not written then
  json toJson() const;
};

// Whether an error means storage is full (a quota refusal of notes or media).
bool isQuotaError(const Error& error);

// Runs on the engine thread, one note after the other; done gets the outcome, or the first
// failure that was not a full storage. onProgress(done, total) after each note.
void runImport(notes::Repo& repo, ImageStore* images, std::vector<ImportItem> items, ImportTarget target,
               Engine& engine, std::function<void(std::size_t, std::size_t)> onProgress,
               std::function<void(Result<ImportOutcome>)> done);

}  // namespace vd::exchange
