// The page's editor and the core read the same documents. The fixture is the one the editor's
// own tests load and save unchanged (every node, mark and attribute it writes, plus content it
// does not know); here the core's derived values of that very file are pinned, so a change of
// the model on either side shows up as a failing test on the other.
#include "core/document/document.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vd::notes {
namespace {

json editorFixture() {
  std::ifstream in(VERDALIS_SOURCE_DIR "/ui/src/editor/fixtures/every-node.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

TEST(DocumentEditorFixture, TextAndSnippet) {
  const json doc = editorFixture();
  const std::string text = docToText(doc);
  EXPECT_EQ(text,
            "Trip plan\nSmall print\n"
            "Plain, bold, italic, under, gone, a`b, marked, site, other note mail\nsecond line 😀\n"
            "Quoted\n\n"
            "int main() {\n  return 0;\n}\nplain\nno language\n\n"
            "A cat"
            "Pack\nsocks\n\n"
            "nine\n\n"
            "Book flight 📅 2025-03-01\nCall Anna ⏰ 2025-02-28 09:00\n\n"
            "Unknown block"  // an unknown block gives its children's text and no line break
            "odd  heavy wavy");
  EXPECT_EQ(snippetOf(text, kCardSnippetChars).substr(0, 32), "Trip plan Small print Plain, bol");
}

TEST(DocumentEditorFixture, TasksWithTheirMarkers) {
  const json doc = editorFixture();
  EXPECT_EQ(taskCounts(doc).toJson(), json::parse(R"({"done":1,"total":3})"));
  json items = json::array();
  for (const TaskItem& item : taskItems(doc)) items.push_back(item.toJson());
  EXPECT_EQ(items, json::parse(R"([
    {"i":0,"text":"Book flight 📅 2025-03-01","checked":true,"due":"2025-03-01","remind":null,"clean":"Book flight"},
    {"i":1,"text":"Call Anna ⏰ 2025-02-28 09:00","checked":false,"due":null,"remind":"2025-02-28T09:00","clean":"Call Anna"},
    {"i":2,"text":"","checked":false,"due":null,"remind":null,"clean":""}
  ])"));
}

TEST(DocumentEditorFixture, FeaturesAndAttachments) {
  const json doc = editorFixture();
  EXPECT_EQ(noteFeatures(doc).toJson(), json::parse(R"({
    "links":["0b8e2f4c-1d3a-4e5f-9a7b-6c5d4e3f2a1b"],
    "hasLink":true,"hasImage":true,"hasSketch":true,"hasAudio":true,"hasCode":true})"));
  EXPECT_EQ(attachmentIds(doc), (std::vector<std::string>{"img-1", "sk-2", "voice-3"}));
}

}  // namespace
}  // namespace vd::notes
