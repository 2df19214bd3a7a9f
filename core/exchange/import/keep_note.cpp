// Keep notes from a Takeout archive: one JSON object per note.
#include "core/exchange/import/note_parsers.h"
#include "core/exchange/import/text_rules.h"
#include "core/util/json_input.h"
#include "core/util/text.h"
#include "core/util/time.h"

namespace vd::exchange {
namespace {

// A missing or non-string field reads as "", so callers never meet a JSON type error.
std::string stringField(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? text::sanitizeUtf8(it->get<std::string>()) : "";
}

// Only a JSON boolean true counts; a string "true" or the number 1 reads as false.
bool flag(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Empty text gives a paragraph with no content array; marks are attached only when some are given.
json paragraph(const std::string& text, const json& marks = json::array()) {
  if (text.empty()) return {{"type", "paragraph"}};
  json node = {{"type", "text"}, {"text", text}};
  if (!marks.empty()) node["marks"] = marks;
  return {{"type", "paragraph"}, {"content", json::array({node})}};
}

}  // namespace

Result<json> parseJsonNote(std::string_view text) {
  // Depth is checked on the raw text first, so deeply nested input is refused without building it.
  if (!jsonDepthWithin(text, kMaxJsonDepth)) return Error::make("invalid", "JSON nested too deeply");
  json parsed = parseJsonInput(text);
  // parseJsonInput signals failure with a discarded value rather than an exception.
  if (parsed.is_discarded()) return Error::make("invalid", "not valid JSON");
  return parsed;
}

ImportItem parseKeepNote(const json& note, const ImageResolver* resolver) {
  ImportItem item;
  item.source = "keep";
  json blocks = json::array();
  // A non-object note still yields an item, which normalizeItem gives one empty paragraph.
  if (!note.is_object()) {
    normalizeItem(item);
    return item;
  }

  std::vector<std::string> lines;
  const std::string body = stringField(note, "textContent");
  // The bound is <= so an empty body and a body ending in "\n" each yield a last empty line;
  // "a\r\nb\n" gives "a", "b", "", and the trailing empty lines are popped right after.
  for (std::size_t start = 0; start <= body.size();) {
    std::size_t end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    std::string line = body.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // Each line is its own paragraph; blank lines between text stay as empty paragraphs.
  for (const auto& line : lines) blocks.push_back(paragraph(line));

  // Checklist entries become one taskList after the text; non-object entries are skipped, and no
  // list is added when none remain.
  if (const auto list = note.find("listContent"); list != note.end() && list->is_array()) {
    json items = json::array();
    for (const auto& entry : *list) {
      if (!entry.is_object()) continue;
      items.push_back({{"type", "taskItem"},
                       {"attrs", {{"checked", flag(entry, "isChecked")}}},
                       {"content", json::array({paragraph(stringField(entry, "text"))})}});
    }
    if (!items.empty()) blocks.push_back({{"type", "taskList"}, {"content", std::move(items)}});
  }

  if (const auto notes = note.find("annotations"); notes != note.end() && notes->is_array()) {
    for (const auto& entry : *notes) {
      if (!entry.is_object()) continue;
      const std::string url = trimJs(stringField(entry, "url"));
      // Only web addresses become link paragraphs; the link text falls back to the URL when the
      // title is blank.
      if (!isWebAddress(url)) continue;
      const std::string title = trimJs(stringField(entry, "title"));
      blocks.push_back(paragraph(title.empty() ? url : title, json::array({{{"type", "link"}, {"attrs", {{"href", url}}}}})));
    }
  }

  if (const auto files = note.find("attachments"); files != note.end() && files->is_array()) {
    // One PendingImages serves all of this note's attachments; an attachment for which sourceFor
    // returns nothing is left out.
    PendingImages images(resolver);
    for (const auto& entry : *files) {
      // Only attachments whose mimetype starts with "image/" are considered.
      if (!entry.is_object() || !stringField(entry, "mimetype").starts_with("image/")) continue;
      const std::string path = stringField(entry, "filePath");
      // Only files inside the archive: a web address here is no attachment.
      if (path.empty() || isWebAddress(path)) continue;
      if (auto src = images.sourceFor(path, item)) {
        blocks.push_back({{"type", "image"}, {"attrs", {{"src", *src}, {"alt", nullptr}}}});
      }
    }
  }

  item.doc = {{"type", "doc"}, {"content", std::move(blocks)}};
  item.title = stringField(note, "title");
  if (const auto labels = note.find("labels"); labels != note.end() && labels->is_array()) {
    for (const auto& label : *labels) {
      // Empty label names are pushed as they are; normalizeItem drops them later.
      if (label.is_object()) item.tags.push_back(stringField(label, "name"));
    }
  }
  item.pinned = flag(note, "isPinned");
  item.archived = flag(note, "isArchived");
  item.trashed = flag(note, "isTrashed");
  // Microseconds may come as an integer, a float or a string of digits; the upper bound below is
  // the first microsecond of year 10000, and the value is divided by 1000 to get milliseconds.
  if (const auto created = note.find("createdTimestampUsec"); created != note.end()) {
    std::optional<std::int64_t> usec;
    if (created->is_number_integer()) usec = created->get<std::int64_t>();
    else if (created->is_number_float()) usec = static_cast<std::int64_t>(created->get<double>());
    else if (created->is_string()) {
      const std::string s = created->get<std::string>();
      // At most 18 digits keeps std::stoll inside the int64 range; signs or spaces reject the
      // string.
      if (!s.empty() && s.size() <= 18 && s.find_first_not_of("0123456789") == std::string::npos) usec = std::stoll(s);
    }
    // Years 1970 to 9999 only: anything else is no date a note was made.
    if (usec && *usec >= 0 && *usec < 253'402'300'800'000'000LL) item.createdAt = isoFromMs(*usec / 1000);
  }
  // Run last so the title, tags and body limits apply to everything gathered above.
  normalizeItem(item);
  return item;
}

}  // namespace vd::exchange
