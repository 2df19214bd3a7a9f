/*
 * Turns rows read as arbitrary JSON into rows the engine can read. A row is refused unless it is
 * an object with a non-empty string id. Then each present field is checked against a default
 * value: first the fields every table shares, then the table's own defaults from ROW_DEFAULTS. A
 * field of the wrong JSON type is reset to that default. After that, seq, _base and tag_ids get
 * their own checks.
 */
#include "core/store/usable_row.h"

#include "core/store/row.h"

#include <cmath>
#include <map>

namespace vd::store {
namespace {

using Type = json::value_t;

// What a field whose default is null may hold besides null; null stands for anything.
Type nullableType(std::string_view field) {
  // Lookup is only for fields whose default is null. Example: a "width" of "3" (a string) is not
  // number_float, so it is reset to null.
  static const std::map<std::string_view, Type> types = {
      {"notebook_id", Type::string}, {"parent_id", Type::string}, {"note_id", Type::string},
      {"color", Type::string},       {"trashed_at", Type::string}, {"source_url", Type::string},
      {"width", Type::number_float}, {"height", Type::number_float}, {"body", Type::object},
  };
  const auto it = types.find(field);
  // Unlisted fields map to Type::null, which hasTypeOf treats as fitting any value.
  return it == types.end() ? Type::null : it->second;
}

// Numbers the engine reads as 64-bit integers (versions, sizes) must be finite and in range.
bool isSafeNumber(const json& v) {
  if (!v.is_number()) return false;
  // Integers pass without a range check; only floats are bounded, so NaN, infinity and 1e16 are
  // refused.
  if (!v.is_number_float()) return true;
  const double d = v.get<double>();
  return std::isfinite(d) && std::fabs(d) < 9.0e15;
}

bool hasTypeOf(const json& value, Type type) {
  switch (type) {
    case Type::null: return true;
    case Type::string: return value.is_string();
    case Type::boolean: return value.is_boolean();
    case Type::number_integer:
    case Type::number_unsigned:
    // Any numeric default accepts any safe number, so a version of 2.5 fits the integer default 0
    // and is kept.
    case Type::number_float: return isSafeNumber(value);
    case Type::array: return value.is_array();
    case Type::object: return value.is_object();
    // Other JSON types, such as binary, never fit a typed default.
    default: return false;
  }
}

bool fits(std::string_view field, const json& value, const json& fallback) {
  if (fallback.is_null()) return value.is_null() || hasTypeOf(value, nullableType(field));
  return hasTypeOf(value, fallback.type());
}

// Fields every table has, with the defaults a reader assumes when they are wrong.
const json& commonDefaults() {
  static const json defaults = {{"workspace_id", ""}, {"clocks", json::object()}, {"created_at", ""},
                                {"updated_at", ""},   {"version", 0},            {"_dirty", 0}};
  return defaults;
}

void repair(json& row, const json& defaults) {
  for (const auto& [field, fallback] : defaults.items()) {
    const auto it = row.find(field);
    // Only fields present in the row are repaired; a missing field is not added.
    if (it != row.end() && !fits(field, *it, fallback)) *it = fallback;
  }
}

}  // namespace

std::optional<json> usableRow(std::string_view table, json row) {
  if (!row.is_object()) return std::nullopt;
  const auto id = row.find("id");
  if (id == row.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) return std::nullopt;
  repair(row, commonDefaults());
  repair(row, ROW_DEFAULTS(table));
  // A bad seq becomes null rather than being removed, so the key stays present.
  if (const auto seq = row.find("seq"); seq != row.end() && !seq->is_null() && !isSafeNumber(*seq)) *seq = nullptr;
  if (const auto base = row.find("_base"); base != row.end() && !base->is_null() && !base->is_object()) row.erase(base);
  // Non-string entries are dropped and the order of the rest is kept, so [1, "a"] becomes ["a"].
  if (const auto tags = row.find("tag_ids"); tags != row.end() && tags->is_array()) {
    json names = json::array();
    for (auto& tag : *tags) {
      if (tag.is_string()) names.push_back(std::move(tag));
    }
    *tags = std::move(names);
  }
  return row;
}

std::string rowIdForLog(const json& row) {
  if (!row.is_object()) return "(not an object)";
  const auto id = row.find("id");
  if (id == row.end()) return "(no id)";
  // A non-string id is shown as its JSON text, for example 42 becomes "42".
  const std::string text = id->is_string() ? id->get<std::string>() : id->dump();
  return text.substr(0, 40);
}

}  // namespace vd::store
