#pragma once
// What the Markdown and HTML writers share: how deep they recurse, and how a few attributes
// read when they hold nonsense.
#include "core/document/document_tree.h"

#include <string>

namespace vd::notes::render {

// Editors nest a few levels; anything deeper is written as its plain text so a hostile
// document cannot exhaust the stack of the recursive writers.
inline constexpr int kMaxDepth = 100;

// `level` clamped to 1..6 (1 when missing or not a number).
int headingLevel(const json& heading);

// The first number of an ordered list (`start`, 1 when missing or not a whole number).
long long listStart(const json& list);

// "Voice note", plus " (m:ss)" when the node's `duration` in seconds is above zero.
std::string voiceNoteLabel(const json& audio);

// The text of a code block: its text nodes, a hard break as a line break.
std::string codeText(const json& codeBlock);

// The whole subtree's text, for nodes nested past kMaxDepth.
std::string flatText(const json& node);

}  // namespace vd::notes::render
