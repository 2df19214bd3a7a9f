#pragma once
// HTML to a note document, shared by every importer: blocks, lists and task lists, code blocks,
// tables as lines, inline marks; scripts, forms and media players left out.
#include "core/exchange/import/html_tree.h"
#include "core/util/result.h"

#include <functional>
#include <optional>

namespace vd::exchange {

inline constexpr std::size_t kMaxDocNodes = 20'000;
inline constexpr std::size_t kMaxTableRows = 500;
inline constexpr std::size_t kMaxCodeChars = 100'000;
inline constexpr std::size_t kMaxAltChars = 200;
inline constexpr std::size_t kMaxLinkChars = 2048;

struct HtmlToDocOptions {
  // The source for an IMG or EN-MEDIA element, or nothing to leave it out.
  std::function<std::optional<std::string>(const HtmlNode& element)> image;
  // Elements and texts visited; past it nothing more is taken.
  std::size_t maxNodes = kMaxDocNodes;
};

json htmlToDoc(const HtmlNode& root, const HtmlToDocOptions& options);

}  // namespace vd::exchange
