/*
 * Builds each table's shape once from a single field list (defaults, clocked fields, push columns)
 * and serves it to the lookups, newRow and toPushRow; an unknown table gets an empty shape. newRow
 * layers the defaults, then the caller's fields, then identity, clocks and times. canonicalJson
 * writes any value as text with keys sorted by UTF-16 code unit and numbers written as JavaScript
 * writes them, and sameValue compares by that text, so key order and integer-versus-float storage
 * never make two values differ.
 */
#include "core/store/row.h"

#include "core/util/text.h"
#include "core/util/uuid.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <type_traits>

namespace vd::store {
namespace {

// defaults covers every field, body_text included; synced lists only fields with their own clock;
// push is id and workspace_id, every field in list order, then clocks and created_at.
struct TableShape {
  json defaults = json::object();
  std::vector<std::string> synced;
  std::vector<std::string> push;
};

// Fields of each table in wire order, with their defaults. Synced fields carry their own clock;
// body_text follows body instead.
const std::map<std::string, TableShape, std::less<>>& shapes() {
  // Built on first use and kept for the life of the program, so the returned references stay valid
  // everywhere.
  static const auto* all = [] {
    struct Field {
      const char* name;
      json fallback;
      bool synced;
    };
    // Example: tags gives push columns id, workspace_id, name, color, deleted, clocks, created_at,
    // and synced fields name, color, deleted.
    const auto build = [](std::initializer_list<Field> fields) {
      TableShape shape;
      shape.push = {"id", "workspace_id"};
      for (const auto& f : fields) {
        shape.defaults[f.name] = f.fallback;
        if (f.synced) shape.synced.emplace_back(f.name);
        shape.push.emplace_back(f.name);
      }
      shape.push.emplace_back("clocks");
      shape.push.emplace_back("created_at");
      return shape;
    };
    auto* m = new std::map<std::string, TableShape, std::less<>>();
    (*m)["notebooks"] = build({{"name", "", true},
                               {"color", nullptr, true},
                               {"parent_id", nullptr, true},
                               {"sort", 0, true},
                               {"trashed_at", nullptr, true},
                               {"deleted", false, true}});
    (*m)["tags"] = build({{"name", "", true}, {"color", nullptr, true}, {"deleted", false, true}});
    (*m)["notes"] = build({{"notebook_id", nullptr, true},
                           {"title", "", true},
                           {"body", nullptr, true},
                           {"body_text", "", false},
                           {"tag_ids", json::array(), true},
                           {"pinned", false, true},
                           {"archived", false, true},
                           {"trashed_at", nullptr, true},
                           {"source_url", nullptr, true},
                           {"deleted", false, true}});
    (*m)["attachments"] = build({{"note_id", nullptr, true},
                                 {"r2_key", "", true},
                                 {"mime", "", true},
                                 {"size", 0, true},
                                 {"width", nullptr, true},
                                 {"height", nullptr, true},
                                 {"deleted", false, true}});
    (*m)["events"] = build({{"data", nullptr, true}, {"deleted", false, true}});
    return m;
  }();
  return *all;
}

// Unknown tables share this empty shape, so callers get an empty defaults object and empty field
// lists instead of an error.
const TableShape& shapeOf(std::string_view table) {
  static const TableShape none;
  const auto& m = shapes();
  const auto it = m.find(table);
  return it == m.end() ? none : it->second;
}

// created_at as given when it names a real, positive, non-future instant (importers keep the
// dates of imported notes this way); otherwise now.
std::string creationTime(const json& given, std::int64_t now) {
  // given may be ISO text or a millisecond count; a fractional count truncates toward zero, and a
  // zero, negative, unparseable or future value falls back to now.
  std::optional<std::int64_t> ms;
  if (given.is_string()) {
    ms = msFromIso(given.get_ref<const std::string&>());
  } else if (given.is_number()) {
    const double d = given.get<double>();
    if (std::isfinite(d)) ms = static_cast<std::int64_t>(d);
  }
  if (!ms || *ms <= 0 || *ms > now) return isoFromMs(now);
  return isoFromMs(*ms);
}

// ---- canonical JSON ---------------------------------------------------------------------

// Numbers as JavaScript's Number.prototype.toString writes them: the shortest digits that
// read back to the same double, plain notation for exponents -7 < e < 21, otherwise "1e+21".
void appendJsNumber(std::string& out, double d) {
  // NaN and infinities print as null, as JSON.stringify does.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  if (d == 0) {
    out += '0';  // also for -0, as JSON.stringify does
    return;
  }
  char buf[64];
  // With no precision, to_chars gives the shortest round-trip digits, which the code below
  // reshapes from scientific form.
  const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t ePos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, ePos)) {
    if (c != '.') digits += c;
  }
  const int exponent = std::atoi(std::string(sci.substr(ePos + 1)).c_str());
  const int k = static_cast<int>(digits.size());
  // n is where the decimal point falls after the first n digits. Example: 1234.5 is "1.2345e+03",
  // so digits "12345", k 5, n 4, and the second branch writes "1234.5".
  const int n = exponent + 1;
  // Whole numbers pad with zeros up to 21 digits: 1e20 gives digits "1", n 21, and prints 1
  // followed by 20 zeros; 1e21 has n 22 and falls to the exponent branch as "1e+21".
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, 0, static_cast<std::size_t>(n));
    out += '.';
    out.append(digits, static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += n - 1 >= 0 ? "e+" : "e-";
    out += std::to_string(std::abs(n - 1));
  }
}

// Integers beyond 2^53 are doubles to JavaScript and print rounded.
template <typename Int>
void appendJsInteger(std::string& out, Int n) {
  constexpr Int kSafe = Int{1} << 53;
  // Example: 2^53 + 1 fails the test, converts to the double 2^53, and prints 9007199254740992, as
  // JavaScript would.
  if (n <= kSafe && (std::is_unsigned_v<Int> || n >= -kSafe)) {
    out += std::to_string(n);
  } else {
    appendJsNumber(out, static_cast<double>(n));
  }
}

// JSON.stringify's escaping: the short escapes, \u00xx for other control characters,
// everything else as is. Invalid UTF-8 reads as U+FFFD, as a decoder would show it.
void appendJsonString(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const auto byte = static_cast<unsigned char>(s[i]);
    if (byte >= 0x80) {
      // decodeUtf8 advances i past the sequence it reads, so this path skips the ++i below.
      text::appendUtf8(out, text::decodeUtf8(s, i));
      continue;
    }
    ++i;
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          static constexpr char hex[] = "0123456789abcdef";
          out += "\\u00";
          out += hex[byte >> 4];
          out += hex[byte & 0xf];
        } else {
          out += static_cast<char>(byte);
        }
    }
  }
  out += '"';
}

void appendScalar(std::string& out, const json& v) {
  switch (v.type()) {
    case json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    // Both integer kinds go through appendJsInteger so values beyond 2^53 round as they would in
    // JavaScript.
    case json::value_t::number_integer:
      appendJsInteger(out, v.get<std::int64_t>());
      break;
    case json::value_t::number_unsigned:
      appendJsInteger(out, v.get<std::uint64_t>());
      break;
    case json::value_t::number_float:
      appendJsNumber(out, v.get<double>());
      break;
    case json::value_t::string:
      appendJsonString(out, v.get_ref<const std::string&>());
      break;
    case json::value_t::binary: {
      // Rows never hold raw bytes; write them as the byte array a structured copy would give.
      out += '[';
      bool first = true;
      for (auto b : v.get_binary()) {
        if (!first) out += ',';
        first = false;
        out += std::to_string(static_cast<unsigned>(b));
      }
      out += ']';
      break;
    }
    default:
      out += "null";  // null and the "absent" (discarded) value
  }
}

}  // namespace

// Only the five configured names count; any other string is not a table.
bool isTable(std::string_view table) { return shapes().count(table) != 0; }

const json& ROW_DEFAULTS(std::string_view table) { return shapeOf(table).defaults; }
const std::vector<std::string>& SYNCED_FIELDS(std::string_view table) { return shapeOf(table).synced; }
const std::vector<std::string>& PUSH_COLUMNS(std::string_view table) { return shapeOf(table).push; }

// Fields outside the defaults are kept as given, but the id, workspace, clocks, times, version,
// _dirty and _base set below always override anything fields held; a non-object fields is ignored.
json newRow(std::string_view table, const json& fields, const NewRowOptions& options, const Clock& clock) {
  json row = ROW_DEFAULTS(table);
  if (fields.is_object()) {
    for (const auto& [key, value] : fields.items()) row[key] = value;
  }
  row["id"] = options.id.empty() ? newUuid() : options.id;
  row["workspace_id"] = options.workspaceId;
  json clocks = json::object();
  // Each synced field starts with the same clock; body_text gets none since it is not synced.
  for (const auto& field : SYNCED_FIELDS(table)) clocks[field] = options.clock;
  row["clocks"] = std::move(clocks);
  const std::int64_t now = clock.nowMs();
  // created_at goes through creationTime's checks, while updated_at is always the current time.
  row["created_at"] = creationTime(fields.is_object() ? fields.value("created_at", json()) : json(), now);
  row["updated_at"] = isoFromMs(now);
  row["version"] = 0;
  row["_dirty"] = 1;
  row["_base"] = nullptr;
  return row;
}

// Per column: the row's value (even a null), else the table default, else null; id, workspace_id,
// clocks and created_at have no defaults. Keys outside the push columns, such as _dirty, _base,
// version and updated_at, never reach the result.
json toPushRow(std::string_view table, const json& row) {
  const TableShape& shape = shapeOf(table);
  json push = json::object();
  for (const auto& column : shape.push) {
    if (row.is_object() && row.contains(column)) {
      push[column] = row[column];
    } else if (shape.defaults.contains(column)) {
      push[column] = shape.defaults[column];
    } else {
      push[column] = nullptr;
    }
  }
  return push;
}

std::string canonicalJson(const json& value) {
  // Iterative, so a deeply nested document from outside cannot exhaust the stack.
  struct Frame {
    const json* node;
    // Filled and sorted once when the object is entered; next then indexes entries for objects and
    // elements for arrays.
    std::vector<std::pair<const std::string*, const json*>> entries;  // objects, in key order
    std::size_t next = 0;
  };
  std::string out;
  std::vector<Frame> stack;
  const auto enter = [&](const json& v) {
    if (v.is_object()) {
      out += '{';
      Frame frame{&v, {}, 0};
      frame.entries.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) frame.entries.emplace_back(&it.key(), &it.value());
      std::sort(frame.entries.begin(), frame.entries.end(), [](const auto& a, const auto& b) {
        const int c = text::compareUtf16(*a.first, *b.first);
        // Falls back to byte order when the UTF-16 comparison calls two distinct keys equal, so
        // the order is total and the output stable.
        return c != 0 ? c < 0 : *a.first < *b.first;
      });
      stack.push_back(std::move(frame));
    } else if (v.is_array()) {
      out += '[';
      stack.push_back(Frame{&v, {}, 0});
    } else {
      appendScalar(out, v);
    }
  };
  enter(value);
  while (!stack.empty()) {
    Frame& top = stack.back();
    const bool isObject = top.node->is_object();
    // A frame closes once every child is written, so an empty object or array prints as "{}" or
    // "[]".
    if (top.next == top.node->size()) {
      out += isObject ? '}' : ']';
      stack.pop_back();
      continue;
    }
    // A comma precedes every child but the first.
    if (top.next > 0) out += ',';
    const json* child;
    if (isObject) {
      appendJsonString(out, *top.entries[top.next].first);
      out += ':';
      child = top.entries[top.next].second;
    } else {
      child = &(*top.node)[top.next];
    }
    ++top.next;
    enter(*child);  // may grow the stack; `top` is not used after this
  }
  return out;
}

// Example: {"b":2.0,"a":1} and {"a":1,"b":2} are the same value, and an absent value equals null
// because both print "null".
bool sameValue(const json& a, const json& b) { return canonicalJson(a) == canonicalJson(b); }

}  // namespace vd::store
