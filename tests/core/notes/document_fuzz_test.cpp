// Documents arrive from other devices and from imports, so every function must take any JSON
// at all: random trees with unknown nodes, missing fields, wrong types and broken UTF-8 never
// crash and never yield invalid UTF-8.
#include "core/document/document.h"
#include "core/notes/document_export.h"
#include "core/util/text.h"

#include <gtest/gtest.h>

#include <random>

namespace vd::notes {
namespace {

class RandomDocuments {
 public:
  RandomDocuments(std::uint32_t seed, bool brokenUtf8) : rng_(seed), brokenUtf8_(brokenUtf8) {}

  json document() {
    budget_ = pick(0, 120);
    json doc = {{"type", "doc"}};
    if (chance(0.95)) doc["content"] = children(0);
    return doc;
  }

  std::string text() {
    static const char* const kPieces[] = {
        "a", "Z", " ", "\n", "\t", "\u00a0", "\u3000", "😀", "📅", "⏰", "⏰️", "📅 2025-03-01",
        "⏰ 2025-02-28 09:00", "⏰2025-02-28T09:00", "📅 2025-02-30", "2025-13-01", "[", "]", "*", "_",
        "`", "```", "#", "<", ">", "&", "\"", "'", "|", "\\", "(", ")", "javascript:", "https://x.y/",
        "note:abcdefgh", "att:", "slocal:", "é", "\u200d", "\x01", "\x7f", "%2e", "%", "@", ":", "/"};
    static const char* const kBroken[] = {"\xFF", "\xC3", "\xF0\x9F\x98", "\xED\xA0\x80", "\xC0\xAF"};
    std::string out;
    const int pieces = pick(0, 12);
    for (int i = 0; i < pieces; ++i) {
      out += brokenUtf8_ && chance(0.1) ? kBroken[pick(0, std::size(kBroken) - 1)]
                                        : kPieces[pick(0, std::size(kPieces) - 1)];
    }
    return out;
  }

  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

 private:
  json children(int depth) {
    json list = json::array();
    const int count = depth > 12 ? 0 : pick(0, 4);
    for (int i = 0; i < count && budget_ > 0; ++i, --budget_) {
      list.push_back(chance(0.03) ? junk() : node(depth + 1));
    }
    return list;
  }

  json node(int depth) {
    static const char* const kTypes[] = {
        "paragraph", "heading", "blockquote", "bulletList", "orderedList", "listItem", "taskList",
        "taskItem", "codeBlock", "horizontalRule", "image", "audio", "text", "hardBreak", "doc",
        "mention", "table", "callout", ""};
    const std::string type = kTypes[pick(0, std::size(kTypes) - 1)];
    json n = json::object();
    if (chance(0.97)) n["type"] = chance(0.02) ? junk() : json(type);
    if (type == "text" || chance(0.05)) n["text"] = chance(0.05) ? junk() : json(text());
    if (chance(0.5)) n["attrs"] = attrs();
    if (chance(0.4)) n["marks"] = marks();
    if (type != "text" && chance(0.8)) n["content"] = chance(0.03) ? junk() : children(depth);
    return n;
  }

  json attrs() {
    if (chance(0.05)) return junk();
    json a = json::object();
    static const char* const kKeys[] = {"level", "start", "checked", "src", "alt", "sketch",
                                        "duration", "language", "href", "title"};
    for (int i = pick(0, 4); i > 0; --i) a[kKeys[pick(0, std::size(kKeys) - 1)]] = value();
    return a;
  }

  json marks() {
    if (chance(0.05)) return junk();
    static const char* const kMarks[] = {"bold", "italic", "underline", "strike", "code",
                                         "highlight", "link", "unknown"};
    json list = json::array();
    for (int i = pick(0, 3); i > 0; --i) {
      json mark = {{"type", kMarks[pick(0, std::size(kMarks) - 1)]}};
      if (chance(0.7)) mark["attrs"] = {{"href", chance(0.8) ? json(text()) : value()}};
      list.push_back(chance(0.05) ? junk() : mark);
    }
    return list;
  }

  json value() {
    switch (pick(0, 9)) {
      case 0: return nullptr;
      case 1: return chance(0.5);
      case 2: return pick(-5, 100);
      case 3: return 1e308 * (chance(0.5) ? 1 : -1);
      case 4: return 2.5;
      case 5: return json::array({1, "x"});
      case 6: return json::object({{"strokes", json::array()}});
      case 7: return "att:" + text();
      default: return text();
    }
  }

  json junk() {
    switch (pick(0, 4)) {
      case 0: return nullptr;
      case 1: return 42;
      case 2: return "string";
      case 3: return json::array({nullptr, 1});
      default: return true;
    }
  }

  std::mt19937 rng_;
  bool brokenUtf8_;
  int budget_ = 0;  // nodes left for the document being made
};

bool isDocument(const json& doc) { return doc.is_object() && doc.value("type", json()) == "doc"; }

void expectValidUtf8(const std::string& s, const char* what) {
  EXPECT_TRUE(vd::text::isValidUtf8(s)) << what;
}

void exerciseDocument(const json& doc, RandomDocuments& random, bool strictJson) {
  const std::string body = docToText(doc);
  expectValidUtf8(body, "docToText");
  const std::size_t limit = static_cast<std::size_t>(random.pick(0, 40));
  EXPECT_LE(vd::text::utf16Length(docToText(doc, limit)), limit);
  const std::string snippet = snippetOf(body, limit);
  expectValidUtf8(snippet, "snippetOf");
  EXPECT_LE(vd::text::utf16Length(snippet), limit);

  const TaskCounts counts = taskCounts(doc);
  const std::vector<TaskItem> items = taskItems(doc);
  EXPECT_LE(items.size(), std::min<std::size_t>(static_cast<std::size_t>(counts.total), kTaskItemsLimit));
  for (const TaskItem& item : items) {
    expectValidUtf8(item.text, "task text");
    expectValidUtf8(item.clean, "task clean");
    if (strictJson) (void)item.toJson().dump();
  }
  const NoteFeatures features = noteFeatures(doc);
  for (const std::string& id : features.links) EXPECT_TRUE(isNoteLink("note:" + id));
  for (const std::string& id : attachmentIds(doc)) expectValidUtf8(id, "attachment id");

  const MediaTarget target = [](std::string_view src) { return std::string(src); };
  expectValidUtf8(noteToMarkdown(random.text(), doc, target), "markdown");
  expectValidUtf8(noteToHtml(random.text(), doc, target), "html");
  const ExportedNote exported = exportNote({{"title", random.text()}, {"body", doc}}, ExportFormat::Html,
                                           [](std::string_view) -> Result<MediaFile> {
                                             return MediaFile{"image/png", "\x01\x02"};
                                           });
  expectValidUtf8(exported.name, "file name");

  const int index = counts.total > 0 ? random.pick(0, counts.total) : 0;
  TaskPatch patch;
  if (random.chance(0.5)) patch.checked = random.chance(0.5);
  if ((patch.setDue = random.chance(0.5))) {
    if (random.chance(0.7)) patch.due = "2025-0" + std::to_string(random.pick(1, 9)) + "-15";
  }
  if ((patch.setRemind = random.chance(0.3))) patch.remind = "2025-02-28T09:00";
  const json edited = setTaskItem(doc, static_cast<std::size_t>(index), patch);
  EXPECT_EQ(taskCounts(edited).total, counts.total);
  if (patch.checked && index < counts.total && static_cast<std::size_t>(index) < kTaskItemsLimit) {
    EXPECT_EQ(taskItems(edited).at(static_cast<std::size_t>(index)).checked, *patch.checked);
  }
  const json appended = appendTask(doc, random.text());
  EXPECT_EQ(taskCounts(appended).total, (isDocument(doc) ? counts.total : 0) + 1);
  if (strictJson) {
    EXPECT_NO_THROW((void)edited.dump());
    EXPECT_NO_THROW((void)appended.dump());
  }
}

TEST(DocumentFuzz, RandomDocumentsNeverCrashOrYieldInvalidUtf8) {
  for (const bool broken : {false, true}) {
    RandomDocuments random(broken ? 20240611u : 7u, broken);
    for (int round = 0; round < 1500; ++round) {
      const json doc = random.chance(0.97) ? random.document() : json(random.text());
      exerciseDocument(doc, random, !broken);
      const std::string typed = random.text();
      if (const auto link = normalizeLink(typed)) {
        expectValidUtf8(*link, "normalizeLink");
        EXPECT_TRUE(hasSafeLinkScheme(*link)) << *link;
        EXPECT_EQ(normalizeLink(*link), link) << "canonical text normalises to itself";
      }
      const TaskMarkers markers = parseTaskMarkers(typed);
      expectValidUtf8(markers.clean, "clean");
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// A document nested far deeper than any editor makes, parsed from text as sync would receive it.
TEST(DocumentFuzz, DeeplyNestedDocumentsDoNotExhaustTheStack) {
  constexpr int kDepth = 50000;  // far past what the stack of a recursive walk survives
  std::string text = R"({"type":"doc","content":[)";
  for (int i = 0; i < kDepth; ++i) text += R"({"type":"taskItem","content":[)";
  text += R"({"type":"text","text":"bottom"})";
  for (int i = 0; i < kDepth; ++i) text += "]}";
  text += "]}";
  json deep = json::parse(text);

  EXPECT_EQ(docToText(deep).substr(0, 6), "bottom");
  EXPECT_EQ(taskCounts(deep).total, kDepth);
  EXPECT_EQ(taskItems(deep).size(), kTaskItemsLimit);
  EXPECT_FALSE(noteFeatures(deep).hasLink);
  EXPECT_TRUE(attachmentIds(deep).empty());
  const MediaTarget target = [](std::string_view src) { return std::string(src); };
  EXPECT_NE(docToMarkdown(deep, target).find("bottom"), std::string::npos);
  EXPECT_NE(docToHtml(deep, target).find("bottom"), std::string::npos);

  // The edits take the document by value: moved in, it is never copied.
  TaskPatch tick;
  tick.checked = true;
  json ticked = setTaskItem(std::move(deep), kDepth - 1, tick);
  EXPECT_EQ(taskCounts(ticked).done, 1);
  const json appended = appendTask(std::move(ticked), "last");
  EXPECT_EQ(taskCounts(appended).total, kDepth + 1);
}

}  // namespace
}  // namespace vd::notes
