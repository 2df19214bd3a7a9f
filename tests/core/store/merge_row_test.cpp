// Merging a locally changed row with the backend's: field by field by clock, deletions first,
// note bodies three-way, and a conflict copy when the bodies cannot be reconciled.
#include "core/store/merge_row.h"

#include "core/document/document.h"
#include "core/store/hlc.h"
#include "core/store/row.h"
#include "core/util/text.h"

#include <gtest/gtest.h>

#include <string>

namespace vd::store {
namespace {

// Local rows carry this workspace; server rows carry kServerWorkspace, so a conflict copy shows
// whose workspace it took.
constexpr const char* kWorkspace = "3f0c1c52-8d0a-4a53-9d7e-2b1f3c4d5e6f";
constexpr const char* kServerWorkspace = "7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// An HLC at `second` seconds past a fixed millisecond base, counter 0, on one node; at(3) is
// 1'700'000'003'000 ms, so a higher second is a later clock.
std::string at(std::int64_t second) { return formatHlc(1'700'000'000'000 + second * 1000, 0, "nodeaaaa"); }

// A one-line paragraph with a single unmarked text node.
json para(const std::string& line) {
  return {{"type", "paragraph"}, {"content", json::array({{{"type", "text"}, {"text", line}}})}};
}
json doc(std::vector<json> blocks) { return {{"type", "doc"}, {"content", std::move(blocks)}}; }

// A stored row of `table` whose every synced field was last changed at second 1, with `fields`
// laid over it and `clocks` over its clocks.
json row(const std::string& table, const json& fields = json::object(), const json& clocks = json::object()) {
  // Clocks are cleared and every synced field is stamped at(1) before `fields` and `clocks` are
  // laid over, so a clock given as null stays null in the row.
  json r = ROW_DEFAULTS(table);
  r["id"] = "5d0b2f0e-1c3a-4b5d-8e6f-7a8b9c0d1e2f";
  r["workspace_id"] = kWorkspace;
  r["version"] = 4;
  r["clocks"] = json::object();
  for (const std::string& field : SYNCED_FIELDS(table)) r["clocks"][field] = at(1);
  r.update(fields);
  r["clocks"].update(clocks);
  return r;
}
// A local row that changed since the base it shares with the backend.
json localRow(const std::string& table, const json& fields, const json& clocks, const json& base) {
  // _dirty = 1 marks the row as holding unsent changes, and _base is the version it shares with
  // the backend.
  json r = row(table, fields, clocks);
  r["_dirty"] = 1;
  r["_base"] = base;
  return r;
}

// The merge gets an id generator that counts its calls, so conflict copies are named "copy-1",
// "copy-2" and so on.
class MergeRowTest : public ::testing::Test {
 protected:
  RowMerge merge(const std::string& table, const json& local, const json& server) {
    return mergeRow(table, local, server, hlc, clock, [this] { return "copy-" + std::to_string(++copies); });
  }
  // The clock starts 900 s after at(0), later than every at() clock used here, so clocks the merge
  // mints come after them.
  ManualClock clock{1'700'000'900'000};
  Hlc hlc{"mergenode", clock};
  // How many conflict copy ids the generator has handed out so far.
  int copies = 0;
};

// One field-merge case: local fields and clocks, server fields and clocks, and only the fields and
// clocks the result must hold.
struct FieldCase {
  const char* name;
  const char* table;
  json localFields, localClocks, serverFields, serverClocks;
  json expectedFields;  // values the merged row must hold
  json expectedClocks;  // clocks the merged row must hold
  // 1 when the merged row still differs from the server's and must be sent, 0 when it matches.
  int expectedDirty;
};

TEST_F(MergeRowTest, MergesFieldByFieldByClock) {
  // The shared base: version 4, every clock at(1), an empty title and no body.
  const json base = {{"version", 4}, {"clocks", row("notes")["clocks"]}, {"title", ""}, {"body", nullptr}};
  // Equal clocks go to the server; a missing local clock loses; a deletion on either side beats a
  // later edit on the other; a deleted value of 1 comes out as true; an event's data field is
  // taken whole from the later side.
  const FieldCase cases[] = {
      {"each side's later field wins", "notes", {{"title", "L"}}, {{"title", at(2)}}, {{"pinned", true}},
       {{"pinned", at(3)}}, {{"title", "L"}, {"pinned", true}}, {{"title", at(2)}, {"pinned", at(3)}}, 1},
      {"a later clock over an equal value keeps the server's", "notes", {{"title", "same"}},
       {{"title", at(5)}}, {{"title", "same"}}, {{"title", at(2)}}, {{"title", "same"}},
       {{"title", at(2)}}, 0},
      {"equal clocks keep the server's value", "notes", {{"title", "L"}}, {{"title", at(2)}},
       {{"title", "S"}}, {{"title", at(2)}}, {{"title", "S"}}, {{"title", at(2)}}, 0},
      {"a missing local clock never wins", "notes", {{"archived", true}}, {{"archived", nullptr}},
       json::object(), json::object(), {{"archived", false}}, {{"archived", at(1)}}, 0},
      {"a later local body brings its body text", "notes",
       {{"body", doc({para("mine")})}, {"body_text", "mine"}}, {{"body", at(3)}}, json::object(),
       json::object(), {{"body", doc({para("mine")})}, {"body_text", "mine"}}, {{"body", at(3)}}, 1},
      {"a local body without body text gets it derived", "notes",
       {{"body", doc({para("derived")})}, {"body_text", nullptr}},
       {{"body", at(3)}}, json::object(), json::object(), {{"body_text", "derived"}}, {{"body", at(3)}}, 1},
      {"a local deletion wins over a later server edit", "notes", {{"deleted", true}},
       {{"deleted", at(2)}}, {{"title", "S"}}, {{"title", at(9)}},
       {{"deleted", true}, {"title", "S"}}, {{"deleted", at(2)}}, 1},
      {"a server deletion wins over a later local edit", "notes", {{"title", "L"}, {"deleted", false}},
       {{"title", at(9)}, {"deleted", at(9)}}, {{"deleted", true}}, {{"deleted", at(2)}},
       {{"deleted", true}, {"title", "L"}}, {{"deleted", at(9)}, {"title", at(9)}}, 1},
      {"a server deletion of an untouched row is not sent back", "tags", json::object(), json::object(),
       {{"deleted", true}}, {{"deleted", at(2)}}, {{"deleted", true}}, {{"deleted", at(2)}}, 0},
      {"a deletion stored as 1 still counts", "notebooks", json::object(), json::object(),
       {{"deleted", 1}}, {{"deleted", at(2)}}, {{"deleted", true}}, {{"deleted", at(2)}}, 0},
      {"an event record is one field: the later one wins whole", "events",
       {{"data", {{"title", "Lunch"}, {"start", "2025-03-01T12:00"}}}}, {{"data", at(3)}},
       {{"data", {{"title", "Lunch with Ana"}}}}, {{"data", at(2)}},
       {{"data", {{"title", "Lunch"}, {"start", "2025-03-01T12:00"}}}}, {{"data", at(3)}}, 1},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    const json local = localRow(c.table, c.localFields, c.localClocks, base);
    const json server = row(c.table, c.serverFields, c.serverClocks);
    const RowMerge merged = merge(c.table, local, server);
    // Only the listed fields are checked; the rest of the row is free.
    for (const auto& [field, value] : c.expectedFields.items()) {
      EXPECT_TRUE(sameValue(merged.row[field], value)) << field << ": " << merged.row[field].dump();
    }
    for (const auto& [field, value] : c.expectedClocks.items()) {
      EXPECT_EQ(merged.row["clocks"][field], value) << field;
    }
    EXPECT_EQ(merged.row["_dirty"], c.expectedDirty);
    EXPECT_FALSE(merged.conflictCopy.has_value());
    // After the merge the base holds the server's clocks plus its version, title and body, each
    // only where the server row has that key.
    json expectedBase = {{"clocks", server["clocks"]}};
    for (const char* key : {"version", "title", "body"}) {
      if (server.contains(key)) expectedBase[key] = server[key];
    }
    EXPECT_EQ(merged.row["_base"], expectedBase) << "the base moves to the server's version";
  }
}

// Both sides changed the body since the base, at seconds 2 (local) and 3 (server).
struct BodyEdit {
  json base, local, server;
};
// A local notes row titled "Plan" whose body clock is at(second); its base has version 4,
// all-at(1) clocks and the given base body; `fields` and `clocks` are laid over last so callers
// can add edits with their own clocks.
json bodyChanged(const json& body, const json& base, const json& fields = json::object(),
                 const json& clocks = json::object(), std::int64_t second = 2) {
  json r = localRow("notes", {{"title", "Plan"}, {"body", body}, {"body_text", notes::docToText(body)}},
                    {{"body", at(second)}}, {{"version", 4}, {"clocks", row("notes")["clocks"]}, {"title", "Plan"}, {"body", base}});
  r.update(fields);
  r["clocks"].update(clocks);
  return r;
}
json serverBody(const json& body, const json& fields = json::object()) {
  // The server's version 5 with body clock at(3), in another workspace and with its own notebook
  // and tags, so a conflict copy can be checked for what it inherits.
  json r = row("notes", {{"title", "Plan"}, {"body", body}, {"body_text", notes::docToText(body)},
                         {"workspace_id", kServerWorkspace}, {"version", 5},
                         {"notebook_id", "2b0f5b1e-9c8d-4e7f-a6b5-c4d3e2f1a0b9"}, {"tag_ids", {"t1", "t2"}}},
                 {{"body", at(3)}});
  r.update(fields);
  return r;
}

TEST_F(MergeRowTest, MergesBodiesBothSidesChanged) {
  const json base = doc({para("one"), para("two"), para("three")});
  const json local = bodyChanged(doc({para("ONE"), para("two"), para("three")}), base);
  const json server = serverBody(doc({para("one"), para("two"), para("THREE")}));
  // An HLC value taken before the merge; the merged body clock must be later, so it is newly
  // minted rather than copied from either side.
  const std::string before = hlc.tick();

  const RowMerge merged = merge("notes", local, server);
  const json expected = doc({para("ONE"), para("two"), para("THREE")});
  EXPECT_TRUE(sameValue(merged.row["body"], expected)) << merged.row["body"].dump();
  EXPECT_EQ(merged.row["body_text"], notes::docToText(expected));
  EXPECT_GT(merged.row["clocks"]["body"].get<std::string>(), before) << "a fresh clock";
  // The merged body differs from the server's, so the row must go out again.
  EXPECT_EQ(merged.row["_dirty"], 1);
  EXPECT_FALSE(merged.conflictCopy.has_value());
  // The base moves to the server's body, the version the merged one was built on.
  EXPECT_EQ(merged.row["_base"]["body"], server["body"]);
}

TEST_F(MergeRowTest, OnlyOneSideChangingTheBodyLeavesItToTheClocks) {
  const json base = doc({para("one")});
  // The server's body clock is still the base's: only local changed the body.
  const json local = bodyChanged(doc({para("mine")}), base);
  json server = serverBody(doc({para("one")}));
  // The server's body clock back at the base's at(1), so only local changed the body and its at(2)
  // clock wins by clocks alone.
  server["clocks"]["body"] = at(1);
  const RowMerge merged = merge("notes", local, server);
  EXPECT_EQ(merged.row["body"], local["body"]);
  EXPECT_EQ(merged.row["clocks"]["body"], at(2));
  EXPECT_FALSE(merged.conflictCopy.has_value());
}

// One conflict-copy case, varying what local changed besides the body.
struct ConflictCase {
  const char* name;
  json localFields;  // laid over the local row (with a later clock for each)
  // Null means the title is checked by length and suffix rather than by value.
  const char* expectedCopyTitle;
  int expectedDirty;
};

TEST_F(MergeRowTest, UnmergeableBodiesKeepTheServersAndCopyTheLocalOne) {
  // 600 characters, too long to take the suffix within the title limit.
  const std::string longTitle(600, 'x');
  // With only the body changed the merged row equals the server's and _dirty stays 0; a later
  // local title makes it 1.
  const ConflictCase cases[] = {
      {"only the body differed", json::object(), "Plan (conflict copy)", 0},
      {"a later local title still goes out", {{"title", "Plan B"}}, "Plan B (conflict copy)", 1},
      {"an empty title", {{"title", ""}}, "Untitled (conflict copy)", 1},
      {"a long title is cut so the suffix fits", {{"title", longTitle}},
       nullptr, 1},
  };
  const json base = doc({para("the line")});
  const json mine = doc({para("my line")});
  const json theirs = doc({para("their line")});
  for (const ConflictCase& c : cases) {
    SCOPED_TRACE(c.name);
    json clocks = json::object();
    // Every extra local field gets clock at(4), later than the server's at(1) for those fields.
    for (const auto& [field, value] : c.localFields.items()) clocks[field] = at(4);
    const json local = bodyChanged(mine, base, c.localFields, clocks);
    const json server = serverBody(theirs);
    const std::string before = hlc.tick();

    const RowMerge merged = merge("notes", local, server);
    // The server's body, body text and body clock stay unchanged in the merged row.
    EXPECT_EQ(merged.row["body"], theirs);
    EXPECT_EQ(merged.row["body_text"], "their line");
    EXPECT_EQ(merged.row["clocks"]["body"], at(3));
    EXPECT_EQ(merged.row["_dirty"], c.expectedDirty);

    ASSERT_TRUE(merged.conflictCopy.has_value());
    const json& copy = *merged.conflictCopy;
    const std::string title = copy["title"];
    if (c.expectedCopyTitle != nullptr) {
      EXPECT_EQ(title, c.expectedCopyTitle);
    } else {
      // The cut title is exactly SYNC_LIMITS.titleChars long in UTF-16 units and still ends with
      // the suffix.
      EXPECT_EQ(text::utf16Length(title), SYNC_LIMITS.titleChars);
      EXPECT_TRUE(title.ends_with(kConflictCopySuffix));
    }
    // The copy takes the newest generated id, never the note's own.
    EXPECT_EQ(copy["id"], "copy-" + std::to_string(copies));
    EXPECT_NE(copy["id"], local["id"]);
    // The copy takes the server row's workspace, not the local one.
    EXPECT_EQ(copy["workspace_id"], kServerWorkspace);
    EXPECT_EQ(copy["body"], mine);
    EXPECT_EQ(copy["body_text"], "my line");
    // Notebook and tags follow the merged row.
    EXPECT_EQ(copy["notebook_id"], merged.row["notebook_id"]);
    EXPECT_EQ(copy["tag_ids"], merged.row["tag_ids"]);
    EXPECT_EQ(copy["_dirty"], 1);
    // Version 0 and a null base mark the copy as a new row that has never been synced.
    EXPECT_EQ(copy["version"], 0);
    EXPECT_TRUE(copy["_base"].is_null());
    // Every clock of the copy equals its title clock, which is later than `before`, so each field
    // counts as newly set.
    const std::string copyClock = copy["clocks"]["title"];
    EXPECT_GT(copyClock, before);
    for (const auto& [field, value] : copy["clocks"].items()) EXPECT_EQ(value, copyClock) << field;
  }
}

TEST_F(MergeRowTest, ALockedLocalBodyGoesToTheConflictCopy) {
  // A body with enc, iv and ct keys instead of a document, which the body merge cannot read.
  const json sealed = {{"enc", 1}, {"iv", "aXY"}, {"ct", "Y3Q"}};
  // Title and body text are empty on the locked local side, and the copy keeps that empty body
  // text.
  json local = bodyChanged(sealed, doc({para("open")}), {{"title", ""}, {"body_text", ""}});
  const RowMerge merged = merge("notes", local, serverBody(doc({para("edited")})));
  ASSERT_TRUE(merged.conflictCopy.has_value());
  EXPECT_EQ((*merged.conflictCopy)["body"], sealed);
  EXPECT_EQ((*merged.conflictCopy)["body_text"], "");
  EXPECT_EQ(merged.row["body"], doc({para("edited")}));
}

// The local deletion at(2) settles the row: no body merge is tried and no copy is made.
TEST_F(MergeRowTest, ADeletedNoteNeverMergesBodies) {
  const json base = doc({para("the line")});
  const json local = bodyChanged(doc({para("my line")}), base, {{"deleted", true}}, {{"deleted", at(2)}});
  const RowMerge merged = merge("notes", local, serverBody(doc({para("their line")})));
  EXPECT_EQ(merged.row["deleted"], true);
  EXPECT_FALSE(merged.conflictCopy.has_value());
  EXPECT_EQ(merged.row["_dirty"], 1);
}

TEST_F(MergeRowTest, ALocalRowWithoutBaseMergesAgainstAnEmptyBody) {
  json local = bodyChanged(doc({para("mine")}), nullptr);
  // bodyChanged always sets a base object, so it is replaced with null here.
  local["_base"] = nullptr;
  const RowMerge merged = merge("notes", local, serverBody(doc({para("theirs")})));
  // Against the missing base the server's blocks come first, then local's, as mergeDoc orders
  // them.
  EXPECT_EQ(merged.row["body"], doc({para("theirs"), para("mine")}));
  EXPECT_FALSE(merged.conflictCopy.has_value());
}

}  // namespace
}  // namespace vd::store
