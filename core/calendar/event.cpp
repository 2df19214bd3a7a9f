/*
 * Builds the stored event record from any JSON. Each field is read loosely through the helpers
 * (truthy, textOf, field, stringOf) and repaired to a fixed shape. normalizeEvent fixes `allDay`
 * first, and that decides whether start and end are read as local dates or as instants. Defaults
 * and repairs follow for every field, and the call fails only when the start can't be read.
 */
#include "core/calendar/event.h"

#include "core/calendar/dates.h"
#include "core/calendar/recurrence.h"
#include "core/util/text.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace vd::calendar {
// Follows JavaScript's truth rules: NaN, 0, "" and null are false, while any object or array is
// true, even an empty one.
bool truthy(const json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) {
    const double d = v.get<double>();
    return d != 0.0 && !std::isnan(d);
  }
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  return v.is_object() || v.is_array();
}

std::string textOf(const json& object, const char* key) {
  // A non-object, a missing key or a non-text value all give "".
  if (!object.is_object()) return "";
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

namespace {

const json& field(const json& input, const char* key) {
  // A shared null is returned for a missing key, so callers get a reference without copying and
  // can test its type directly.
  static const json none;
  const auto it = input.find(key);
  return it == input.end() ? none : *it;
}

// A text field cut to its limit; anything that is not text becomes "".
std::string cutText(const json& v, std::size_t limit) {
  if (!v.is_string()) return "";
  // The text is cleaned as UTF-8 first and then cut in UTF-16 units, the unit all limits use.
  return text::cutUtf16(text::sanitizeUtf8(v.get_ref<const std::string&>()), limit);
}

const std::string* stringOf(const json& v) { return v.is_string() ? &v.get_ref<const std::string&>() : nullptr; }

// The minutes of one reminder: a whole number, given as a number or as decimal text.
std::optional<int> reminderMinutes(const json& v) {
  double minutes = 0;
  if (v.is_number()) {
    minutes = v.get<double>();
  } else if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    std::size_t begin = s.find_first_not_of(" \t\n\r");
    const std::size_t end = s.find_last_not_of(" \t\n\r");
    // Blank text is refused, and so is anything over 32 characters, before any parsing.
    if (begin == std::string::npos || s.size() > 32) return std::nullopt;
    const std::string digits = s.substr(begin, end - begin + 1);
    std::size_t used = 0;
    try {
      minutes = std::stod(digits, &used);
    } catch (...) {
      return std::nullopt;
    }
    // Trailing characters are refused, so "15m" fails while " 15 " gives 15.
    if (used != digits.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // Only whole values from 0 to 40320 pass: "15.0" gives 15, while 15.5 and -5 are dropped.
  if (!std::isfinite(minutes) || minutes != std::floor(minutes) || minutes < 0 || minutes > kMaxReminderMinutes) {
    return std::nullopt;
  }
  return static_cast<int>(minutes);
}

json reminders(const json& v) {
  std::vector<int> out;
  if (v.is_array()) {
    for (const auto& item : v) {
      if (auto m = reminderMinutes(item)) out.push_back(*m);
    }
  }
  // Values are sorted and deduplicated before cutting, so the five smallest are kept: [30, "10",
  // 10, -5] gives [10, 30].
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  if (out.size() > EVENT_LIMITS.reminders) out.resize(EVENT_LIMITS.reminders);
  return out;
}

json attendees(const json& v) {
  json out = json::array();
  if (!v.is_array()) return out;
  // Cut the list first, then the entries, then drop the empty ones: a list of 60 whose first
  // ten are blank keeps 40.
  const std::size_t n = std::min(v.size(), EVENT_LIMITS.attendees);
  for (std::size_t i = 0; i < n; ++i) {
    const json& entry = v[i];
    const bool object = entry.is_object();
    std::string name = object ? cutText(field(entry, "name"), kAttendeeNameChars) : "";
    std::string email = object ? cutText(field(entry, "email"), kAttendeeEmailChars) : "";
    if (name.empty() && email.empty()) continue;
    out.push_back({{"name", std::move(name)}, {"email", std::move(email)}});
  }
  return out;
}

json exdates(const json& v, const platform::TimeZone& local) {
  json out = json::array();
  if (!v.is_array()) return out;
  for (const auto& item : v) {
    // The cap counts kept entries, so unreadable items don't use it up.
    if (out.size() >= EVENT_LIMITS.exdates) break;
    const std::string* s = stringOf(item);
    if (s == nullptr) continue;
    // Kept in the form occurrence keys take, so "…T09:00Z" skips the occurrence "…T09:00:00.000Z".
    if (readDate(*s)) {
      out.push_back(*s);
    } else if (auto ms = readDateTime(*s, local)) {
      out.push_back(formatInstant(*ms));
    }
  }
  return out;
}

std::string color(const json& v) {
  const std::string* s = stringOf(v);
  if (s != nullptr) {
    for (const auto& c : EVENT_COLORS) {
      if (c.name == *s) return *s;
    }
  }
  // Any missing or unknown name becomes "green".
  return "green";
}

bool hasWebScheme(std::string_view url) {
  const auto starts = [&](std::string_view scheme) {
    if (url.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    }
    return true;
  };
  return starts("http:") || starts("https:");
}

std::optional<std::int64_t> dayOf(const json& v, const platform::TimeZone& local) {
  const std::string* s = stringOf(v);
  return s == nullptr ? std::nullopt : readDay(*s, local);
}

Error badStart() { return Error::make("bad_start", "bad start"); }

}  // namespace

Result<json> normalizeEvent(const json& input, const platform::TimeZone& local) {
  // Non-object input is read as an empty object, which has no start and so fails with bad_start.
  const json& in = input.is_object() ? input : json::object();
  const bool allDay = truthy(field(in, "allDay"));
  json out = json::object();
  out["title"] = cutText(field(in, "title"), EVENT_LIMITS.title);
  if (allDay) {
    // An all-day start may also be a date-time, which gives its local date.
    const auto start = dayOf(field(in, "start"), local);
    // The day after the start must still be a four-digit date.
    if (!start || *start >= kLastDay) return badStart();
    auto end = dayOf(field(in, "end"), local).value_or(*start + 1);
    // The end is exclusive. A start of 2024-03-05 with an end of 2024-03-05, or with no end, gets
    // end 2024-03-06.
    if (end <= *start) end = *start + 1;
    out["start"] = formatDate(*start);
    out["end"] = formatDate(end);
  } else {
    const std::string* text = stringOf(field(in, "start"));
    const auto start = text ? readDateTime(*text, local) : std::nullopt;
    // The default end, an hour later, must still be a four-digit instant.
    if (!start || *start > kLastMs - kHourMs) return badStart();
    const std::string* endText = stringOf(field(in, "end"));
    // An unreadable end is treated as a missing one and gets the one-hour default.
    auto end = endText ? readDateTime(*endText, local) : std::nullopt;
    if (!end) end = *start + kHourMs;
    if (*end < *start) end = *start;  // zero-length events are allowed
    out["start"] = formatInstant(*start);
    out["end"] = formatInstant(*end);
  }
  out["allDay"] = allDay;
  out["location"] = cutText(field(in, "location"), EVENT_LIMITS.location);
  out["description"] = cutText(field(in, "description"), EVENT_LIMITS.description);
  const std::string* ruleText = stringOf(field(in, "rrule"));
  const auto rule = ruleText ? formatRecurrence(*ruleText, local) : std::nullopt;
  out["rrule"] = rule ? json(*rule) : json(nullptr);
  // Exdates only matter for a series, so without a readable rule they are emptied.
  out["exdates"] = rule ? exdates(field(in, "exdates"), local) : json::array();
  out["reminders"] = reminders(field(in, "reminders"));
  out["color"] = color(field(in, "color"));
  out["attendees"] = attendees(field(in, "attendees"));
  const std::string* noteId = stringOf(field(in, "noteId"));
  // An id over 64 units becomes null rather than being cut, since a cut id would point to a
  // different note.
  out["noteId"] = noteId && text::utf16Length(*noteId) <= kNoteIdChars ? json(text::sanitizeUtf8(*noteId)) : json(nullptr);
  const std::string* url = stringOf(field(in, "url"));
  out["url"] = url && hasWebScheme(*url) ? cutText(*url, kUrlChars) : "";
  const std::string uid = cutText(field(in, "uid"), kUidChars);
  // An empty or missing UID is stored as null, not "".
  out["uid"] = uid.empty() ? json(nullptr) : json(uid);
  const std::string* src = stringOf(field(in, "src"));
  // Any other source value becomes "local".
  out["src"] = src && (*src == "ics" || *src == "google") ? *src : "local";
  return out;
}

}  // namespace vd::calendar
