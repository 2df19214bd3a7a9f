#pragma once
// The block of "key: value" lines between two "---" lines at the top of a Markdown file.
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vd::exchange {

using FrontMatterValue = std::variant<std::string, std::vector<std::string>>;

struct FrontMatter {
  std::map<std::string, FrontMatterValue> meta;  // lower-cased keys
  std::string body;                              // the text after the block (all of it without one)

  // A text value, or the entries of a list joined by ", "; "" when absent.
  const FrontMatterValue* find(std::string_view key) const;
  std::string text(std::string_view key) const;
};

FrontMatter parseFrontMatter(std::string_view text);

}  // namespace vd::exchange
