/*
 * Reads a heading's level, a list's first number and a voice note's duration, with fallbacks when
 * the attribute is missing or odd, and gathers node text for code blocks and for subtrees past the
 * depth limit. The Markdown and HTML writers both call these, so the two formats agree.
 */
#include "core/notes/document_render.h"

#include <algorithm>
#include <cmath>

namespace vd::notes::render {

int headingLevel(const json& heading) {
  const json* level = tree::attr(heading, "level");
  if (!level || !level->is_number()) return 1;
  const double value = level->get<double>();
  // The negated test also catches NaN. Floor and min then turn 2.7 into 2 and 9 into 6.
  if (!(value >= 1)) return 1;  // also NaN
  return static_cast<int>(std::min(6.0, std::floor(value)));
}

long long listStart(const json& list) {
  const json* start = tree::attr(list, "start");
  if (!start || !start->is_number()) return 1;
  const double value = start->get<double>();
  // Beyond this a double no longer holds every whole number, and nobody numbers lists there.
  constexpr double kLargest = 1e15;
  // Starts that are not whole or are too large, such as 2.5 or 1e20, fall back to 1.
  if (!(std::fabs(value) <= kLargest) || value != std::floor(value)) return 1;
  return static_cast<long long>(value);
}

std::string voiceNoteLabel(const json& audio) {
  std::string label = "Voice note";
  const json* duration = tree::attr(audio, "duration");
  if (!duration || !duration->is_number()) return label;
  const double seconds = duration->get<double>();
  if (!(seconds >= 1) || !std::isfinite(seconds)) return label;  // whole seconds above zero
  // For example, 125.9 seconds gives whole 125 and "Voice note (2:05)". The cap keeps the cast in
  // range.
  const auto whole = static_cast<long long>(std::min(seconds, 1e12));
  const long long remainder = whole % 60;
  label += " (" + std::to_string(whole / 60) + ":" + (remainder < 10 ? "0" : "") +
           std::to_string(remainder) + ")";
  return label;
}

std::string codeText(const json& codeBlock) {
  std::string out;
  tree::appendInlineText(codeBlock, out, "\n");
  return out;
}

std::string flatText(const json& node) {
  std::string out;
  tree::appendInlineText(node, out, " ");
  return out;
}

}  // namespace vd::notes::render
