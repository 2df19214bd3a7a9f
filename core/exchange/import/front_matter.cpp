/*
 * Splits a Markdown file into its leading front-matter block and the text after it.
 * parseFrontMatter strips a UTF-8 byte-order mark and needs a first line of exactly "---" and a
 * later closing "---"; without both, the whole text is the body and no keys are set. Each "key:
 * value" line becomes a string, a bracketed inline list, or an empty list that following "- entry"
 * lines fill. FrontMatter::find and text read the results back.
 */
#include "core/exchange/import/front_matter.h"

#include "core/exchange/import/text_rules.h"
#include "core/util/json_input.h"

#include <nlohmann/json.hpp>

namespace vd::exchange {
namespace {

// A value in double quotes reads as a JSON string (the exporter writes titles that way); when
// that fails, or for single quotes, the quotes simply go.
std::string unquote(std::string_view raw) {
  std::string v = trimJs(raw);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    // JSON parsing decodes escapes such as \n and \"; any result that is not a string falls back
    // to dropping the two quotes.
    const auto parsed = parseJsonInput(v);
    if (parsed.is_string()) return parsed.get<std::string>();
    return v.substr(1, v.size() - 2);
  }
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return v.substr(1, v.size() - 2);
  return v;
}

bool keyStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool keyChar(char c) { return keyStart(c) || (c >= '0' && c <= '9') || c == '-'; }

std::string_view withoutCr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Splits "[a, 'b', "c"]" into its unquoted, non-empty entries.
std::vector<std::string> listOf(std::string_view inner) {
  std::vector<std::string> items;
  std::size_t start = 0;
  // The <= visits a trailing empty piece after a final comma, which is then dropped: "[a,b,]"
  // gives two entries, "[]" gives none.
  while (start <= inner.size()) {
    std::size_t end = inner.find(',', start);
    if (end == std::string_view::npos) end = inner.size();
    std::string item = unquote(inner.substr(start, end - start));
    if (!item.empty()) items.push_back(std::move(item));
    start = end + 1;
  }
  return items;
}

}  // namespace

const FrontMatterValue* FrontMatter::find(std::string_view key) const {
  const auto it = meta.find(std::string(key));
  return it == meta.end() ? nullptr : &it->second;
}

std::string FrontMatter::text(std::string_view key) const {
  const FrontMatterValue* value = find(key);
  if (value == nullptr) return "";
  if (const auto* s = std::get_if<std::string>(value)) return *s;
  std::string joined;
  // Any value that is not a string is a list, so std::get here cannot throw.
  for (const auto& item : std::get<std::vector<std::string>>(*value)) {
    if (!joined.empty()) joined += ", ";
    joined += item;
  }
  return joined;
}

FrontMatter parseFrontMatter(std::string_view text) {
  FrontMatter out;
  std::string_view rest = text;
  // The byte-order mark is left out of the body as well.
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  out.body = std::string(rest);

  // The opening line, then lines up to a closing "---".
  auto nextLine = [](std::string_view& s) {
    const std::size_t end = s.find('\n');
    std::string_view line = s.substr(0, end);
    s = end == std::string_view::npos ? std::string_view() : s.substr(end + 1);
    // Returns the line without a trailing CR, and whether a newline followed it.
    return std::pair{withoutCr(line), end != std::string_view::npos};
  };
  std::string_view scan = rest;
  auto [first, more] = nextLine(scan);
  // A lone "---" with nothing after it is not a block.
  if (first != "---" || !more) return out;
  std::vector<std::string_view> lines;
  bool closed = false;
  while (!scan.empty()) {
    auto [line, hasBreak] = nextLine(scan);
    if (line == "---") {
      closed = true;
      break;
    }
    lines.push_back(line);
    // A final line without a newline ends the scan even if it is not "---".
    if (!hasBreak) break;
  }
  // An unclosed block leaves body as the whole text, minus any byte-order mark.
  if (!closed) return out;

  std::string lastKey;
  for (std::string_view line : lines) {
    const std::string trimmed = trimJs(line);
    // Indented "- entry" lines attach to the most recent key; before any key they are ignored.
    if (trimmed.size() > 1 && trimmed[0] == '-' && (trimmed[1] == ' ' || trimmed[1] == '\t') && !lastKey.empty()) {
      std::string entry = unquote(std::string_view(trimmed).substr(1));
      if (entry.empty()) continue;
      FrontMatterValue& value = out.meta[lastKey];
      // A plain value followed by entries becomes a list: "tags: a" then "- b" gives ["a", "b"],
      // and an empty string is not carried over.
      if (auto* s = std::get_if<std::string>(&value)) {
        std::vector<std::string> list;
        if (!s->empty()) list.push_back(*s);
        value = std::move(list);
      }
      std::get<std::vector<std::string>>(value).push_back(std::move(entry));
      continue;
    }
    // Key lines must start in the first column with a letter or underscore; other lines are
    // skipped.
    if (line.empty() || !keyStart(line.front())) continue;
    std::size_t i = 1;
    while (i < line.size() && keyChar(line[i])) ++i;
    if (i >= line.size() || line[i] != ':') continue;
    // Keys are lower-cased, and a repeated key replaces the earlier value.
    const std::string key = asciiLower(line.substr(0, i));
    const std::string value = trimJs(line.substr(i + 1));
    lastKey = key;
    if (value.empty()) {
      out.meta[key] = std::vector<std::string>{};
    } else if (value.front() == '[' && value.back() == ']') {
      out.meta[key] = listOf(std::string_view(value).substr(1, value.size() - 2));
    } else {
      out.meta[key] = unquote(value);
    }
  }
  // scan now starts just after the closing "---" line.
  out.body = std::string(scan);
  return out;
}

}  // namespace vd::exchange
