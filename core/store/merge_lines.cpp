#include "core/store/merge_doc.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace vd::store {
namespace {

// The text's lines as split on "\n": an empty text is one empty line.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', start)) {
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

std::size_t lineCount(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

// Lines both sides wrote where the base had only blank lines (or nothing) are two separate
// additions, so both are kept; any other disagreement cannot be settled line by line.
Result<std::vector<std::string_view>> keepBothOverBlankLines(std::span<const std::string_view> base,
                                                             std::span<const std::string_view> local,
                                                             std::span<const std::string_view> server) {
  if (!std::all_of(base.begin(), base.end(), [](std::string_view line) { return line.empty(); })) {
    return Error::make(kMergeConflict, "both sides changed the same lines");
  }
  std::vector<std::string_view> both(local.begin(), local.end());
  both.insert(both.end(), server.begin(), server.end());
  return both;
}

}  // namespace

Result<std::string> mergeLines(std::string_view base, std::string_view local, std::string_view server) {
  CellBudget budget;
  return mergeLines(base, local, server, budget);
}

Result<std::string> mergeLines(std::string_view base, std::string_view local, std::string_view server,
                               CellBudget& budget) {
  if (local == server) return std::string(local);
  if (local == base) return std::string(server);
  if (server == base) return std::string(local);
  if (lineCount(base) > MERGE_MAX_ITEMS || lineCount(local) > MERGE_MAX_ITEMS ||
      lineCount(server) > MERGE_MAX_ITEMS) {
    return Error::make(kMergeTooLarge, "a text has more lines than a merge reads");
  }
  const std::vector<std::string_view> baseLines = splitLines(base);
  const std::vector<std::string_view> localLines = splitLines(local);
  const std::vector<std::string_view> serverLines = splitLines(server);
  const ConflictRule<std::string_view> rule = keepBothOverBlankLines;
  const std::vector<std::string_view> merged =
      VD_TRY(diff3<std::string_view>(baseLines, localLines, serverLines, std::equal_to<>{}, rule, budget));

  std::string text;
  for (std::size_t i = 0; i < merged.size(); ++i) {
    if (i > 0) text += '\n';
    text += merged[i];
  }
  return text;
}

}  // namespace vd::store
