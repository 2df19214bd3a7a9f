/*
 * Seeds a new workspace with sample notebooks, tags and notes, whose bodies are rich-text JSON
 * documents built by small helpers. seedDemoContent creates four notebooks and five tags, stopping
 * at the first error, then starts one createNote per demo note and calls done once every callback
 * has returned, carrying the first error if there was one. wantsDemoContent tells whether both the
 * normal and the archive note lists are empty.
 */
#include "core/notes/demo_content.h"

#include <memory>
#include <string>
#include <vector>

namespace vd::notes {
namespace {

// Marks become a list of objects each with a type; with no marks the "marks" key is left out
// entirely.
json textNode(const std::string& text, std::vector<std::string> marks = {}) {
  json node = {{"type", "text"}, {"text", text}};
  if (!marks.empty()) {
    json list = json::array();
    for (const auto& mark : marks) list.push_back({{"type", mark}});
    node["marks"] = std::move(list);
  }
  return node;
}

json richParagraph(json content) { return {{"type", "paragraph"}, {"content", std::move(content)}}; }
// A paragraph holding one unmarked text node.
json paragraph(const std::string& text) { return richParagraph(json::array({textNode(text)})); }

json heading(int level, const std::string& text) {
  return {{"type", "heading"}, {"attrs", {{"level", level}}}, {"content", json::array({textNode(text)})}};
}

// Each item becomes a listItem holding one paragraph; type names the list node, such as
// "bulletList" or "orderedList".
json list(const char* type, const std::vector<std::string>& items) {
  json content = json::array();
  for (const auto& item : items) content.push_back({{"type", "listItem"}, {"content", json::array({paragraph(item)})}});
  return {{"type", type}, {"content", std::move(content)}};
}

// Each pair becomes a taskItem whose checked attribute carries the flag, holding one paragraph of
// text.
json tasks(const std::vector<std::pair<std::string, bool>>& items) {
  json content = json::array();
  for (const auto& [text, checked] : items) {
    content.push_back({{"type", "taskItem"}, {"attrs", {{"checked", checked}}}, {"content", json::array({paragraph(text)})}});
  }
  return {{"type", "taskList"}, {"content", std::move(content)}};
}

json doc(json blocks) { return {{"type", "doc"}, {"content", std::move(blocks)}}; }

// notebook and tags are positions in the lists seedDemoContent creates: notebook 1 is "Personal",
// and tags {0, 1} are "launch" and "urgent".
struct DemoNote {
  std::string title;
  json body;
  int notebook;             // index into the notebooks, -1 for none
  std::vector<int> tags;    // indexes into the tags
  // Fields the note starts from, such as pinned, archived, source_url or trashed_at.
  json extra = json::object();
};

// trashedAt becomes the trash time of the one note that starts in the trash.
std::vector<DemoNote> demoNotes(const std::string& trashedAt) {
  return {
      {"Welcome to Verdalis",
       doc(json::array({heading(2, "Your notes, only yours"),
                        richParagraph(json::array({textNode("Everything you write is stored "), textNode("on this computer", {"bold"}),
                                               textNode(" and, once you sign in, "), textNode("encrypted", {"italic"}),
                                               textNode(" before it leaves it. "), textNode("Try the search field above.", {"highlight"})})),
                        list("bulletList", {"Pin notes you need often", "Add #tags to find things later",
                                            "Turn a line into a checklist with [ ]"})})),
       1, {}, {{"pinned", true}}},
      {"Launch checklist",
       doc(json::array({heading(3, "Before the launch"),
                        tasks({{"Write the announcement", true}, {"Test the sign-up flow 📅 2030-01-15", false},
                               {"Tell the early readers", false}})})),
       0, {0, 1}},
      {"Pancakes",
       doc(json::array({heading(3, "Ingredients for four"),
                        list("orderedList", {"Mix 250 g flour with a pinch of salt", "Whisk in 2 eggs and 500 ml milk",
                                             "Rest for 20 minutes, then fry thinly"})})),
       1, {2}},
      {"Debounce helper",
       doc(json::array({paragraph("Waits until the calls stop before running the function once."),
                        {{"type", "codeBlock"},
                         {"attrs", {{"language", "javascript"}}},
                         {"content", json::array({textNode("function debounce(fn, ms) {\n  let t;\n  return (...a) => {\n"
                                                           "    clearTimeout(t);\n    t = setTimeout(() => fn(...a), ms);\n  };\n}")})}}})),
       0, {3}},
      {"Quotes worth keeping",
       doc(json::array({{{"type", "blockquote"},
                         {"content", json::array({paragraph("The palest ink is better than the best memory.")})}},
                        paragraph("Heard it years ago; still true.")})),
       3, {}},
      {"How to take smart notes (article)",
       doc(json::array({paragraph("Write every idea in your own words, one idea per note, and link it to what you already know.")})),
       3, {}, {{"source_url", "https://example.com/smart-notes"}}},
      {"Weekend trip ideas",
       doc(json::array({list("bulletList", {"Lake walk and a picnic", "Old town by train", "Museum night"})})), 2, {4},
       {{"archived", true}}},
      {"Old shopping list", doc(json::array({list("bulletList", {"Batteries", "Light bulbs"})})), -1, {},
       {{"trashed_at", trashedAt}}},
  };
}

}  // namespace

void seedDemoContent(Repo& repo, std::function<void(Result<void>)> done) {
  std::vector<std::string> notebookIds;
  const std::vector<std::pair<std::string, std::string>> notebooks = {
      {"Side projects", "#2f9e5b"}, {"Personal", "#5ad1a8"}, {"Ideas", "#ffd166"}, {"Reading list", "#5aa9ff"}};
  for (const auto& [name, color] : notebooks) {
    auto created = repo.createNotebook(name, {{"color", color}});
    if (!created.ok()) {
      done(created.takeError());
      return;
    }
    // Ids are collected in list order, so the indexes in DemoNote map straight onto them.
    notebookIds.push_back((*created)["id"].get<std::string>());
  }
  std::vector<std::string> tagIds;
  for (const char* name : {"launch", "urgent", "recipes", "dev", "travel"}) {
    auto tag = repo.ensureTag(name);
    if (!tag.ok()) {
      done(tag.takeError());
      return;
    }
    tagIds.push_back((**tag)["id"].get<std::string>());
  }
  // The current clock time, as an ISO string, marks the trashed demo note.
  auto notes = demoNotes(isoFromMs(repo.clock().nowMs()));
  // pending counts callbacks still owed and failure keeps the first error; both are shared so
  // every callback updates the same values.
  auto pending = std::make_shared<std::size_t>(notes.size());
  auto failure = std::make_shared<std::optional<Error>>();
  for (auto& note : notes) {
    // Starting from extra means the title, body, notebook and tags set next override any keys of
    // the same name in it.
    json fields = std::move(note.extra);
    fields["title"] = note.title;
    fields["body"] = std::move(note.body);
    // A notebook of -1 leaves notebook_id unset.
    if (note.notebook >= 0) fields["notebook_id"] = notebookIds[static_cast<std::size_t>(note.notebook)];
    json tags = json::array();
    for (int t : note.tags) tags.push_back(tagIds[static_cast<std::size_t>(t)]);
    fields["tag_ids"] = std::move(tags);
    repo.createNote(std::move(fields), [pending, failure, done](Result<json> r) {
      if (!r.ok() && !*failure) *failure = r.error();
      // The last callback to return calls done, once, with the first recorded error or success;
      // notes already created stay even when another failed.
      if (--*pending == 0) done(*failure ? Result<void>(**failure) : okResult());
    });
  }
}

bool wantsDemoContent(const Repo& repo) {
  ListNotesOptions all;
  ListNotesOptions archive;
  archive.view = "archive";
  // Both the default list and the "archive" view are asked, so a workspace whose notes are all
  // archived gets no demo content.
  return repo.listNotes(all).empty() && repo.listNotes(archive).empty();
}

}  // namespace vd::notes
