#pragma once
// What a fresh signed-out installation shows instead of an empty window: a few notebooks,
// tags and short notes that between them use every kind of block and mark the editor offers,
// with one note pinned, one archived and one in the trash.
#include "core/notes/repo.h"

#include <functional>

namespace vd::notes {

// True when there is nothing to show in "all" and "archive" (notes only in the trash do not
// count).
bool wantsDemoContent(const Repo& repo);

// Creates the demo notebooks, tags and notes through the engine; done runs once all writes
// finished, with the first failure if any.
void seedDemoContent(Repo& repo, std::function<void(Result<void>)> done);

}  // namespace vd::notes
