#include "core/store/merge_doc.h"
#include "core/store/row.h"

#include <optional>

namespace vd::store {
namespace {

// Deeper nesting than any editor writes is refused rather than followed down the stack.
constexpr int kMaxNesting = 64;

bool isTextBlock(const json& node) {
  if (!node.is_object()) return false;
  const auto type = node.find("type");
  return type != node.end() && type->is_string() &&
         (*type == "paragraph" || *type == "heading");
}

// Appends the block's text (a hard break as "\n", nested paragraphs and headings read
// through); false when the block holds anything but text and hard breaks.
bool appendText(const json& block, std::string& text, int depth) {
  if (depth > kMaxNesting) return false;
  const auto content = block.find("content");
  if (content == block.end() || content->is_null()) return true;
  if (!content->is_array()) return false;
  for (const json& node : *content) {
    if (isTextBlock(node)) {
      if (!appendText(node, text, depth + 1)) return false;
      continue;
    }
    if (!node.is_object()) return false;
    const auto type = node.find("type");
    if (type == node.end() || !type->is_string()) return false;
    if (*type == "hardBreak") {
      text += '\n';
    } else if (*type == "text") {
      const auto value = node.find("text");
      if (value == node.end() || value->is_null()) continue;
      if (!value->is_string()) return false;
      text += value->get_ref<const std::string&>();
    } else {
      return false;
    }
  }
  return true;
}

struct TextBlock {
  std::string type;
  std::string text;
};

std::optional<TextBlock> readTextBlock(const json& block) {
  if (!isTextBlock(block)) return std::nullopt;
  TextBlock read{block["type"].get<std::string>(), {}};
  if (!appendText(block, read.text, 0)) return std::nullopt;
  return read;
}

const json* attrsOf(const json& block) {
  if (!block.is_object()) return nullptr;
  const auto attrs = block.find("attrs");
  return attrs == block.end() || attrs->is_null() ? nullptr : &*attrs;
}

// The text as the editor would hold it: one text node per non-empty line, hard breaks between.
json contentOf(std::string_view text) {
  json content = json::array();
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    const std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (!line.empty()) content.push_back({{"type", "text"}, {"text", line}});
    if (nl == std::string_view::npos) break;
    content.push_back({{"type", "hardBreak"}});
    start = nl + 1;
  }
  return content;
}

}  // namespace

Result<json> mergeBlock(const json& base, const json& local, const json& server) {
  CellBudget budget;
  return mergeBlock(base, local, server, budget);
}

Result<json> mergeBlock(const json& base, const json& local, const json& server, CellBudget& budget) {
  if (std::optional<json> settled = settledWithoutMerging(base, local, server)) return std::move(*settled);
  return mergeChangedBlock(base, local, server, budget);
}

Result<json> mergeChangedBlock(const json& base, const json& local, const json& server, CellBudget& budget) {
  const std::optional<TextBlock> mine = readTextBlock(local);
  const std::optional<TextBlock> theirs = readTextBlock(server);
  std::optional<TextBlock> ancestor = TextBlock{};
  if (!base.is_null()) ancestor = readTextBlock(base);
  if (!mine || !theirs || !ancestor) {
    return Error::make(kMergeUnsupported, "only paragraphs and headings of text merge by lines");
  }
  if (mine->type != theirs->type || (!base.is_null() && ancestor->type != mine->type)) {
    return Error::make(kMergeConflict, "the sides changed the block's type");
  }
  const std::string text = VD_TRY(mergeLines(ancestor->text, mine->text, theirs->text, budget));

  // Marks do not survive: a merged line may mix both sides' text, and no single set of ranges
  // describes it truthfully.
  json merged = {{"type", mine->type}};
  for (const json* block : {&local, &server, &base}) {
    if (const json* attrs = attrsOf(*block)) {
      merged["attrs"] = *attrs;
      break;
    }
  }
  json content = contentOf(text);
  if (!content.empty()) merged["content"] = std::move(content);
  return merged;
}

}  // namespace vd::store
