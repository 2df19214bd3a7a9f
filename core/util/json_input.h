#pragma once
// The one way text from outside this process becomes JSON: request bodies, bridge calls,
// channel and single-instance messages, rows from the backend, files in the profile.
// Nesting is bounded before a DOM is built, because dumping, copying and walking a DOM all
// recurse: a valid document nested a hundred thousand deep would overflow the stack later,
// far from where it came in. Header-only, so the server (which links no core library) uses
// the same entry point.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

namespace vd {

// Deep enough for any note a person writes (a list nested 60 levels inside a row inside a
// batch), shallow enough that every recursive walk of the result is safe.
inline constexpr std::size_t kMaxJsonDepth = 256;

// True when no array or object in text opens deeper than maxDepth. Strings are skipped, so
// brackets inside them do not count. One pass, no allocation.
inline bool jsonDepthWithin(std::string_view text, std::size_t maxDepth = kMaxJsonDepth) {
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Unbalanced closers are the parser's to refuse; the count never wraps below zero.
      --depth;
    }
  }
  return true;
}

// The parsed value, or a discarded value (is_discarded()) when the text is not valid JSON
// (invalid UTF-8 and lone surrogate escapes included) or nests deeper than maxDepth.
inline nlohmann::json parseJsonInput(std::string_view text, std::size_t maxDepth = kMaxJsonDepth) {
  if (!jsonDepthWithin(text, maxDepth)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

}  // namespace vd
