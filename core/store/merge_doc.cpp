#include "core/store/merge_doc.h"
#include "core/store/row.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vd::store {
namespace {

// The top-level blocks of a document: nothing for a document without content, an error for
// anything that is not a document.
Result<std::span<const json>> blocksOf(const json& doc) {
  static const json kNoBlocks = json::array();
  if (!doc.is_object()) return Error::make(kMergeUnsupported, "the body is not a document");
  const auto type = doc.find("type");
  if (type == doc.end() || *type != "doc") {
    return Error::make(kMergeUnsupported, "the body is not a document");
  }
  const auto content = doc.find("content");
  const json& blocks = content == doc.end() || content->is_null() ? kNoBlocks : *content;
  if (!blocks.is_array()) return Error::make(kMergeUnsupported, "the document has no block list");
  if (blocks.size() > MERGE_MAX_ITEMS) {
    return Error::make(kMergeTooLarge, "the document has more blocks than a merge reads");
  }
  const auto& items = blocks.get_ref<const json::array_t&>();
  return std::span<const json>(items.data(), items.size());
}

// A block as diff3 sees it: equal keys for equal blocks (by canonical JSON), so the comparison
// table compares integers instead of documents, and where the block itself is kept.
struct BlockRef {
  std::uint32_t key;
  std::uint32_t index;
  // Two references are equal when their blocks are, wherever each block sits.
  bool operator==(const BlockRef& other) const { return key == other.key; }
};

class BlockPool {
 public:
  std::vector<BlockRef> add(std::span<const json> blocks) {
    std::vector<BlockRef> refs;
    refs.reserve(blocks.size());
    for (const json& block : blocks) {
      const auto [it, fresh] = keyOfText_.try_emplace(canonicalJson(block), nextKey_);
      if (fresh) ++nextKey_;
      refs.push_back(push(&block, it->second));
    }
    return refs;
  }
  // A block made by the merge; it is only ever appended, never compared.
  BlockRef make(json block) {
    made_.push_back(std::move(block));
    return push(&made_.back(), nextKey_++);
  }
  const json& block(BlockRef ref) const { return *blocks_[ref.index]; }

 private:
  BlockRef push(const json* block, std::uint32_t key) {
    blocks_.push_back(block);
    return BlockRef{key, static_cast<std::uint32_t>(blocks_.size() - 1)};
  }
  std::unordered_map<std::string, std::uint32_t> keyOfText_;
  std::uint32_t nextKey_ = 0;
  std::deque<json> made_;  // a deque keeps earlier blocks where they are
  std::vector<const json*> blocks_;
};

// A document as the merge reads it: its blocks in the pool, and the canonical text of the rest
// with the block list standing in as a marker. Two documents are sameValue-equal exactly when
// both parts are, so each document is written as canonical JSON only once.
struct ReadDoc {
  std::vector<BlockRef> blocks;
  std::string rest;
};

ReadDoc readDoc(const json& doc, std::span<const json> blocks, BlockPool& pool) {
  json rest = json::object();
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    rest[it.key()] = it.key() == "content" && it->is_array() ? json(0) : *it;
  }
  return ReadDoc{pool.add(blocks), canonicalJson(rest)};
}

bool sameDoc(const ReadDoc& a, const ReadDoc& b) { return a.rest == b.rest && a.blocks == b.blocks; }

}  // namespace

std::optional<json> settledWithoutMerging(const json& base, const json& local, const json& server) {
  const std::string localText = canonicalJson(local);
  const std::string serverText = canonicalJson(server);
  if (localText == serverText) return local;
  const std::string baseText = canonicalJson(base);
  if (localText == baseText) return server;
  if (serverText == baseText) return local;
  return std::nullopt;
}

Result<json> mergeDoc(const json& base, const json& local, const json& server) {
  const bool hasBase = !base.is_null();
  const Result<std::span<const json>> baseBlocks = hasBase ? blocksOf(base) : std::span<const json>();
  const Result<std::span<const json>> localBlocks = blocksOf(local);
  const Result<std::span<const json>> serverBlocks = blocksOf(server);
  if (!baseBlocks.ok() || !localBlocks.ok() || !serverBlocks.ok()) {
    // Equal or untouched sides settle before their shape matters.
    if (std::optional<json> settled = settledWithoutMerging(base, local, server)) return std::move(*settled);
    for (const auto* read : {&localBlocks, &serverBlocks, &baseBlocks}) {
      if (!read->ok()) return read->error();
    }
  }

  static const json kNoDoc = json::object();
  BlockPool pool;
  const ReadDoc ancestor = readDoc(hasBase ? base : kNoDoc, *baseBlocks, pool);
  const ReadDoc mine = readDoc(local, *localBlocks, pool);
  const ReadDoc theirs = readDoc(server, *serverBlocks, pool);
  if (sameDoc(mine, theirs)) return local;
  if (hasBase && sameDoc(mine, ancestor)) return server;
  if (hasBase && sameDoc(theirs, ancestor)) return local;

  CellBudget budget;
  // A block both sides changed merges by lines; any larger disagreement is beyond the merge.
  const ConflictRule<BlockRef> rule = [&](std::span<const BlockRef> b, std::span<const BlockRef> l,
                                           std::span<const BlockRef> s) -> Result<std::vector<BlockRef>> {
    if (b.size() != 1 || l.size() != 1 || s.size() != 1) {
      return Error::make(kMergeConflict, "both sides changed the same blocks");
    }
    // diff3 asks only when both sides changed the block differently, so no shortcut applies.
    json merged = VD_TRY(mergeChangedBlock(pool.block(b[0]), pool.block(l[0]), pool.block(s[0]), budget));
    return std::vector<BlockRef>{pool.make(std::move(merged))};
  };
  const std::vector<BlockRef> merged =
      VD_TRY(diff3<BlockRef>(ancestor.blocks, mine.blocks, theirs.blocks, std::equal_to<>{}, rule, budget));

  json content = json::array();
  for (const BlockRef ref : merged) content.push_back(pool.block(ref));
  return json{{"type", "doc"}, {"content", std::move(content)}};
}

}  // namespace vd::store
