/*
 * Tests parseJsonInput, which returns a discarded value instead of a document for text it refuses.
 * A table fixes the refusals: nesting past kMaxJsonDepth by arrays or objects, invalid or
 * truncated UTF-8, lone surrogates, empty text and trailing garbage, while brackets inside strings
 * do not count toward depth. A seeded fuzz loop mutates sample documents and checks that anything
 * accepted copies, compares equal and dumps to non-empty text.
 */
#include "core/util/json_input.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace vd {
namespace {

// Depth 2 gives "[[1]]".
std::string nested(std::size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Depth 2 gives {"a":{"a":1}}, the same depth as "[[1]]".
std::string nestedObjects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  return text + "1" + std::string(depth, '}');
}

TEST(JsonInput, RefusesWhatIsNotJsonOrNestsTooDeep) {
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"at the limit", nested(kMaxJsonDepth), true},
      {"one past the limit", nested(kMaxJsonDepth + 1), false},
      {"a hundred thousand deep", nested(100000), false},
      {"objects count as arrays do", nestedObjects(kMaxJsonDepth + 1), false},
      {"objects at the limit", nestedObjects(kMaxJsonDepth), true},
      {"brackets inside strings do not count", "[\"" + std::string(1000, '[') + "\"]", true},
      {"an escaped quote does not end the string", R"(["\"[[[[", 1])", true},
      {"invalid UTF-8", "[\"\xff\xfe\"]", false},
      {"truncated UTF-8", "[\"\xe2\x82\"]", false},
      {"lone high surrogate", R"(["\ud800"])", false},
      {"lone low surrogate", R"(["\udc00x"])", false},
      {"a surrogate pair", R"(["\ud83d\ude00"])", true},
      {"empty", "", false},
      {"trailing garbage", "{} x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const nlohmann::json value = parseJsonInput(c.text);
    EXPECT_EQ(!value.is_discarded(), c.accepted);
  }
}

// Seeded mutations of small documents: nesting, sizes, types, broken UTF-8 and surrogates. Whatever
// parses must also survive what callers do with it (dump, copy, compare). VERDALIS_FUZZ_ITERATIONS
// runs it longer; a failure prints the seed and the input's start.
TEST(JsonInput, SeededFuzz) {
  const std::vector<std::string> seeds = {
      R"({"op":"repo.updateNote","args":["id",{"title":"t","body":{"type":"doc","content":[]}}]})",
      R"({"p_changes":[{"table":"notes","row":{"id":"a","tags":null,"clocks":{}}}]})",
      R"(["\ud83d\ude00", -0.0, 1e308, 123456789012345678901234567890, true, null])",
      nested(kMaxJsonDepth - 2, R"({"a":[1,2,{"b":"c"}]})"),
  };
  // Fragments spliced in at random: structure characters, escapes, bad UTF-8 bytes, an
  // out-of-range number, a NUL byte, and deep or unclosed nesting.
  const std::vector<std::string> pieces = {"[", "]", "{", "}", "\"", "\\", "\\u", "\\ud800", "\\udc00", ",", ":",
                                           "\xff", "\xc3", "\xed\xa0\x80", "1e999", "-", "null", std::string(1, '\0'),
                                           nested(200), std::string(300, '[')};
  const char* env = std::getenv("VERDALIS_FUZZ_ITERATIONS");
  // Defaults to 3000; a value atol cannot read gives 0 and no iterations.
  const long iterations = env ? std::atol(env) : 3000;
  // A fixed seed, so each run makes the same inputs and a failing iteration can be replayed.
  const unsigned seed = 19;
  std::mt19937 rng(seed);
  for (long i = 0; i < iterations; ++i) {
    std::string text = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      // The edit position lies inside the text, or is 0 once the text is empty.
      const std::size_t at = text.empty() ? 0 : rng() % text.size();
      // Insert a piece, erase up to eight bytes, overwrite one byte with a random value, or append
      // up to 64 bytes copied from the position.
      switch (rng() % 4) {
        case 0: text.insert(at, pieces[rng() % pieces.size()]); break;
        case 1: text.erase(at, 1 + rng() % 8); break;
        case 2: if (!text.empty()) text[at] = static_cast<char>(rng()); break;
        default: text += text.substr(at, 64); break;
      }
    }
    SCOPED_TRACE("seed " + std::to_string(seed) + " iteration " + std::to_string(i) + ": " + text.substr(0, 60));
    const nlohmann::json value = parseJsonInput(text);
    // Refused input is expected; only accepted values are checked further.
    if (value.is_discarded()) continue;
    const nlohmann::json copy = value;
    EXPECT_EQ(copy, value);
    EXPECT_FALSE(value.dump().empty());
  }
}

}  // namespace
}  // namespace vd
