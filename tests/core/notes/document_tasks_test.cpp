// Task items: counting, listing with their markers, and the edits the tasks board and the
// calendar make to a note's tasks.
#include "core/document/document.h"

#include <gtest/gtest.h>

namespace vd::notes {
namespace {

json doc(std::string_view blocks) {
  return json::parse(R"({"type":"doc","content":[)" + std::string(blocks) + "]}");
}

std::string task(std::string_view text, bool checked = false, std::string_view more = "") {
  std::string content = text.empty() ? R"({"type":"paragraph"})"
                                     : R"({"type":"paragraph","content":[{"type":"text","text":")" +
                                           std::string(text) + R"("}]})";
  return R"({"type":"taskItem","attrs":{"checked":)" + std::string(checked ? "true" : "false") +
         R"(},"content":[)" + content + (more.empty() ? "" : ",") + std::string(more) + "]}";
}

std::string taskList(std::string_view items) {
  return R"({"type":"taskList","content":[)" + std::string(items) + "]}";
}

// Parent, a nested child, and a sibling after them.
const json kNested = doc(taskList(task("parent", true, taskList(task("child", false) + "," + task("grandchild", true))) +
                                  "," + task("sibling")));

TEST(DocumentTasks, CountsAndItemsIncludeNestedTasksInDocumentOrder) {
  const TaskCounts counts = taskCounts(kNested);
  EXPECT_EQ(counts.done, 2);
  EXPECT_EQ(counts.total, 4);
  EXPECT_EQ(counts.toJson(), json::parse(R"({"done":2,"total":4})"));

  const std::vector<TaskItem> items = taskItems(kNested);
  ASSERT_EQ(items.size(), 4u);
  const char* texts[] = {"parent", "child", "grandchild", "sibling"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(items[i].i, i);
    EXPECT_EQ(items[i].text, texts[i]);  // only the first child's text, never the nested tasks
  }
  EXPECT_TRUE(items[0].checked);
  EXPECT_FALSE(items[1].checked);

  ASSERT_EQ(taskItems(kNested, 2).size(), 2u);
  EXPECT_TRUE(taskItems(kNested, 0).empty());
  EXPECT_EQ(taskCounts(json("doc")).total, 0);
}

TEST(DocumentTasks, ItemTextJoinsInlineNodesAndReadsMarkers) {
  const json d = doc(taskList(R"({"type":"taskItem","content":[{"type":"paragraph","content":[
      {"type":"text","text":"Call "},{"type":"text","text":"Anna","marks":[{"type":"bold"}]},
      {"type":"hardBreak"},{"type":"mention","content":[{"type":"text","text":"@bob"}]},
      {"type":"text","text":" 📅 2025-03-01"}]}]})"));
  const std::vector<TaskItem> items = taskItems(d);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].toJson(), json::parse(R"({"i":0,"text":"Call Anna @bob 📅 2025-03-01",
      "checked":false,"due":"2025-03-01","remind":null,"clean":"Call Anna @bob"})"));
}

TEST(DocumentTasks, ParsesMarkers) {
  struct Case {
    const char* text;
    const char* due;     // "" for none
    const char* remind;  // "" for none
    const char* clean;
  };
  const Case cases[] = {
      {"Pay rent ⏰ 2025-03-01 08:30 📅 2025-03-01", "2025-03-01", "2025-03-01T08:30", "Pay rent"},
      {"Pay rent 📅2025-03-01", "2025-03-01", "", "Pay rent"},
      {"Pay rent ⏰2025-03-01T08:30", "", "2025-03-01T08:30", "Pay rent"},
      {"x 📅\u00a02025-03-01 y", "2025-03-01", "", "x y"},
      {"two spaces 📅  2025-03-01", "", "", "two spaces 📅  2025-03-01"},
      {"first wins 📅 2025-01-02 📅 2025-01-03 end", "2025-01-02", "", "first wins end"},
      {"📅 2025-02-29 not a leap year", "", "", "📅 2025-02-29 not a leap year"},
      {"📅 2024-02-29 leap", "2024-02-29", "", "leap"},
      {"📅 2025-13-01 month", "", "", "📅 2025-13-01 month"},
      {"📅 2025-04-31", "", "", "📅 2025-04-31"},
      {"⏰ 2025-03-01 24:00", "", "", "⏰ 2025-03-01 24:00"},
      {"⏰ 2025-03-01 23:60", "", "", "⏰ 2025-03-01 23:60"},
      {"⏰ 2025-03-01", "", "", "⏰ 2025-03-01"},
      {"serial 📅 2025-03-012", "", "", "serial 📅 2025-03-012"},
      {"⏰️ 2025-03-01 07:05 styled alarm", "", "2025-03-01T07:05", "styled alarm"},
      {"no markers at all ", "", "", "no markers at all"},
      {"📅 📅 2025-03-01", "2025-03-01", "", "📅"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    const TaskMarkers m = parseTaskMarkers(c.text);
    EXPECT_EQ(m.due.value_or(""), c.due) << c.text;
    EXPECT_EQ(m.remind.value_or(""), c.remind) << c.text;
    EXPECT_EQ(m.clean, c.clean) << c.text;
  }
}

// The text of task `index`'s first block after an edit.
std::string taskText(const json& d, std::size_t index) { return taskItems(d).at(index).text; }

TEST(DocumentTasks, SetTaskItemRewritesMarkers) {
  struct Case {
    const char* name;
    const char* text;
    json patch;
    const char* expected;
  };
  const Case cases[] = {
      {"adds a reminder after the due date", "Call Anna 📅 2025-03-01", {{"remind", "2025-02-28T09:00"}},
       "Call Anna 📅 2025-03-01 ⏰ 2025-02-28 09:00"},
      {"clears the due date", "Pay rent 📅 2025-03-01", {{"due", nullptr}}, "Pay rent"},
      {"replaces both, written in a fixed order; only trailing space is trimmed",
       "⏰ 2025-01-01 10:00 a 📅 2025-01-02 b", {{"due", "2025-05-05"}, {"remind", "2025-05-04 18:30"}},
       " a b 📅 2025-05-05 ⏰ 2025-05-04 18:30"},
      {"drops trailing white space", "Plan   ", {{"due", "2025-05-05"}}, "Plan 📅 2025-05-05"},
      {"empty task gets just the marker", "", {{"due", "2025-05-05"}}, "📅 2025-05-05"},
      {"clearing everything leaves no text", "📅 2025-05-05", {{"due", nullptr}}, ""},
  };
  for (const auto& c : cases) {
    const json before = doc(taskList(task(c.text)));
    const auto patch = TaskPatch::fromJson(c.patch);
    ASSERT_TRUE(patch.ok()) << c.name;
    const json after = setTaskItem(before, 0, *patch);
    EXPECT_EQ(taskText(after, 0), c.expected) << c.name;
  }
}

TEST(DocumentTasks, SetTaskItemKeepsEverythingElse) {
  const json before = doc(taskList(std::string(R"({"type":"taskItem","attrs":{"checked":false,"id":"k1"},"content":[
      {"type":"paragraph","content":[{"type":"text","text":"Ship "},
        {"type":"text","text":"it","marks":[{"type":"italic"}]},{"type":"text","text":" 📅 2025-01-01"}]},
      {"type":"paragraph","content":[{"type":"text","text":"details"}]}]})") + "," + task("other")));
  TaskPatch patch;
  patch.checked = true;
  patch.setDue = true;
  patch.due = "2025-02-02";
  const json after = setTaskItem(before, 0, patch);
  const json& item = after["content"][0]["content"][0];
  EXPECT_EQ(item["attrs"], json::parse(R"({"checked":true,"id":"k1"})"));
  // The marked node stays as it was; the marker goes into a new plain node after it.
  EXPECT_EQ(item["content"][0]["content"], json::parse(R"([{"type":"text","text":"Ship "},
      {"type":"text","text":"it","marks":[{"type":"italic"}]},{"type":"text","text":" 📅 2025-02-02"}])"));
  EXPECT_EQ(item["content"][1], before["content"][0]["content"][0]["content"][1]);
  EXPECT_EQ(after["content"][0]["content"][1], before["content"][0]["content"][1]);

  // After a marked last node the marker text is a new node.
  const json marked = doc(taskList(R"({"type":"taskItem","content":[{"type":"paragraph","content":[
      {"type":"text","text":"bold","marks":[{"type":"bold"}]}]}]})"));
  TaskPatch due;
  due.setDue = true;
  due.due = "2025-02-02";
  const json withDue = setTaskItem(marked, 0, due);
  EXPECT_EQ(withDue["content"][0]["content"][0]["content"][0]["content"][1],
            json::parse(R"({"type":"text","text":" 📅 2025-02-02"})"));
}

TEST(DocumentTasks, SetTaskItemFindsNestedItemsAndIgnoresMissingOnes) {
  TaskPatch tick;
  tick.checked = true;
  const json after = setTaskItem(kNested, 2, tick);
  EXPECT_TRUE(taskItems(after)[2].checked);
  EXPECT_EQ(taskCounts(after).done, 2);  // grandchild was already ticked

  TaskPatch clear;
  clear.checked = false;
  const json untick = setTaskItem(kNested, 0, clear);
  EXPECT_FALSE(taskItems(untick)[0].checked);

  const json past = setTaskItem(kNested, 4, tick);
  EXPECT_EQ(past, kNested);

  // An item without any child gets a paragraph for its marker.
  const json bare = doc(taskList(R"({"type":"taskItem"})"));
  const json withDue = setTaskItem(bare, 0, *TaskPatch::fromJson({{"due", "2025-02-02"}}));
  EXPECT_EQ(withDue["content"][0]["content"][0]["content"],
            json::parse(R"([{"type":"paragraph","content":[{"type":"text","text":"📅 2025-02-02"}]}])"));
}

TEST(DocumentTasks, PatchesWithImpossibleDatesAreRefused) {
  const json bad[] = {
      {{"due", "2025-02-30"}}, {{"due", "tomorrow"}}, {{"remind", "2025-02-01T25:00"}},
      {{"remind", "2025-02-01"}}, {{"checked", "yes"}}, {{"due", 20250101}}, json::array(),
  };
  for (const json& patch : bad) {
    const auto parsed = TaskPatch::fromJson(patch);
    ASSERT_FALSE(parsed.ok()) << patch.dump();
    EXPECT_EQ(parsed.error().code, "invalid");
  }
  TaskPatch typed;
  typed.setDue = true;
  typed.due = "2025-02-30 📅 2025-01-01";
  typed.checked = false;
  // A typed patch that skipped the checks changes nothing, not even its valid parts.
  EXPECT_EQ(setTaskItem(kNested, 0, typed), kNested);
}

TEST(DocumentTasks, AppendTask) {
  const std::string item = task("Buy milk");
  struct Case {
    const char* name;
    json before;
    json after;
  };
  const Case cases[] = {
      {"ending in an empty paragraph: it is replaced by a task list",
       doc(R"({"type":"heading","content":[{"type":"text","text":"H"}]},{"type":"paragraph"})"),
       doc(R"({"type":"heading","content":[{"type":"text","text":"H"}]},)" + taskList(item))},
      {"ending in a task list: the task joins it", doc(taskList(task("first"))),
       doc(taskList(task("first") + "," + item))},
      {"ending in text: a new list after it",
       doc(R"({"type":"paragraph","content":[{"type":"text","text":"p"}]})"),
       doc(R"({"type":"paragraph","content":[{"type":"text","text":"p"}]},)" + taskList(item))},
      {"no document at all", json(nullptr), doc(taskList(item))},
      {"a document without content", json::parse(R"({"type":"doc"})"), doc(taskList(item))},
  };
  for (const auto& c : cases) EXPECT_EQ(appendTask(c.before, "Buy milk"), c.after) << c.name;

  EXPECT_EQ(appendTask(json(nullptr), ""), doc(taskList(task(""))));
  const json invalid = appendTask(json(nullptr), std::string("bad\xFF", 4));
  EXPECT_NO_THROW((void)invalid.dump());
}

}  // namespace
}  // namespace vd::notes
