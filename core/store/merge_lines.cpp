#include "core/store/merge_doc.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vd::store {
namespace {

// The lines of the three texts, each distinct line numbered once, so that the comparison tables
// compare numbers instead of strings.
class LinePool {
 public:
  // The text's lines as split on "\n": an empty text is one empty line.
  std::vector<std::uint32_t> split(std::string_view text) {
    std::vector<std::uint32_t> lines;
    std::size_t start = 0;
    for (std::size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', start)) {
      lines.push_back(number(text.substr(start, nl - start)));
      start = nl + 1;
    }
    lines.push_back(number(text.substr(start)));
    return lines;
  }
  std::string_view line(std::uint32_t number) const { return lines_[number]; }

 private:
  std::uint32_t number(std::string_view line) {
    const auto [it, fresh] = numbers_.try_emplace(line, static_cast<std::uint32_t>(lines_.size()));
    if (fresh) lines_.push_back(line);
    return it->second;
  }
  std::unordered_map<std::string_view, std::uint32_t> numbers_;
  std::vector<std::string_view> lines_;
};

std::size_t lineCount(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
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
  LinePool pool;
  const std::vector<std::uint32_t> baseLines = pool.split(base);
  const std::vector<std::uint32_t> localLines = pool.split(local);
  const std::vector<std::uint32_t> serverLines = pool.split(server);
  // Lines both sides wrote where the base had only blank lines (or nothing) are two separate
  // additions, so both are kept; any other disagreement cannot be settled line by line.
  const ConflictRule<std::uint32_t> keepBothOverBlankLines =
      [&pool](std::span<const std::uint32_t> b, std::span<const std::uint32_t> l,
              std::span<const std::uint32_t> s) -> Result<std::vector<std::uint32_t>> {
    if (!std::all_of(b.begin(), b.end(), [&pool](std::uint32_t line) { return pool.line(line).empty(); })) {
      return Error::make(kMergeConflict, "both sides changed the same lines");
    }
    std::vector<std::uint32_t> both(l.begin(), l.end());
    both.insert(both.end(), s.begin(), s.end());
    return both;
  };
  const std::vector<std::uint32_t> merged = VD_TRY(diff3<std::uint32_t>(
      baseLines, localLines, serverLines, std::equal_to<>{}, keepBothOverBlankLines, budget));

  std::string text;
  for (std::size_t i = 0; i < merged.size(); ++i) {
    if (i > 0) text += '\n';
    text += pool.line(merged[i]);
  }
  return text;
}

}  // namespace vd::store
