#pragma once
// Three-way merge of note bodies: block by block, and a paragraph or heading that both sides
// changed line by line. Each function fails rather than guesses: kMergeConflict when both
// sides changed the same stretch differently, kMergeTooLarge past the limits of diff3.h,
// kMergeUnsupported for a shape it does not read. A null base means the sides share no
// ancestor. Values compare with sameValue (canonical JSON).
#include "core/store/diff3.h"
#include "core/util/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace vd::store {

// The outcome when nothing needs merging: local when both sides are equal, the server's when
// local is still the base, local when the server is; nothing when both sides changed. Each value
// is written as canonical JSON once, which matters for bodies of thousands of blocks.
std::optional<json> settledWithoutMerging(const json& base, const json& local, const json& server);

// Merges two note documents ({"type": "doc", "content": [blocks]}) against their base. Equal
// sides, or one side equal to the base, settle at once; otherwise the block lists (at most
// MERGE_MAX_ITEMS each) go through diff3, where a stretch of one block on every side that both
// changed merges with mergeBlock and any other disagreement fails.
Result<json> mergeDoc(const json& base, const json& local, const json& server);

// Merges one paragraph or heading whose content is text and hard breaks (nested paragraphs and
// headings are read through). The merged block has the local type, the first attributes of
// local, server, base, and its merged text with hard breaks between the lines; marks are not
// kept. A null base reads as an empty text.
Result<json> mergeBlock(const json& base, const json& local, const json& server);
Result<json> mergeBlock(const json& base, const json& local, const json& server, CellBudget& budget);
// mergeBlock for three blocks already known to differ pairwise, as in a stretch diff3 could not
// settle: it skips writing them as canonical JSON again.
Result<json> mergeChangedBlock(const json& base, const json& local, const json& server, CellBudget& budget);

// Merges texts line by line (at most MERGE_MAX_ITEMS lines each). Where both sides changed the
// same lines differently the merge fails, unless the base there held only empty lines: then
// both sides' lines are kept, local first.
Result<std::string> mergeLines(std::string_view base, std::string_view local, std::string_view server);
Result<std::string> mergeLines(std::string_view base, std::string_view local, std::string_view server,
                               CellBudget& budget);

}  // namespace vd::store
