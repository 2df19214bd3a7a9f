#include "core/calendar/ics.h"

#include "core/calendar/dates.h"
#include "core/calendar/event.h"
#include "core/calendar/recurrence.h"
#include "core/util/text.h"
#include "core/util/civil_date.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace vd::calendar {
namespace {

constexpr std::size_t kFoldFirst = 75;
constexpr std::size_t kFoldNext = 74;

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalsUpper(std::string_view s, std::string_view upperWord) {
  if (s.size() != upperWord.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (upperAscii(s[i]) != upperWord[i]) return false;
  }
  return true;
}

bool containsUpper(std::string_view s, std::string_view upperWord) {
  if (upperWord.size() > s.size()) return false;
  for (std::size_t i = 0; i + upperWord.size() <= s.size(); ++i) {
    if (equalsUpper(s.substr(i, upperWord.size()), upperWord)) return true;
  }
  return false;
}

std::string_view trimAscii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// ---- writing ----------------------------------------------------------------------------------

// Values written as they are (UID, URL, e-mail addresses, names in quotes) still must not end
// their line: a line break in one would start a property of its own in every reader.
std::string oneLine(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

class Writer {
 public:
  void line(std::string_view text) {
    out_ += foldIcsLine(text);
    out_ += "\r\n";
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// Appends one VEVENT of a writable event.
void writeEvent(Writer& w, const StoredEvent& event, const IcsOptions& options, const std::string& stamp,
                const platform::TimeZone& local) {
  const json& data = event.data;
  const std::string start = textOf(data, "start");
  const std::string end = textOf(data, "end");
  const bool allDay = truthy(data.value("allDay", json()));
  std::string dtstart;
  std::string dtend;
  if (allDay) {
    const auto first = readDay(start, local);
    if (!first) return;
    dtstart = "DTSTART;VALUE=DATE:" + basicDate(*first);
    dtend = "DTEND;VALUE=DATE:" + basicDate(readDay(end, local).value_or(*first + 1));
  } else {
    const auto first = readDateTime(start, local);
    if (!first) return;
    dtstart = "DTSTART:" + basicUtc(*first);
    dtend = "DTEND:" + basicUtc(readDateTime(end, local).value_or(*first));
  }
  w.line("BEGIN:VEVENT");
  const std::string uid = textOf(data, "uid");
  w.line("UID:" + oneLine(uid.empty() ? event.id + "@" + options.host : uid));
  w.line("DTSTAMP:" + stamp);
  w.line(dtstart);
  w.line(dtend);
  const std::string title = textOf(data, "title");
  w.line("SUMMARY:" + icsEscape(title));
  if (auto d = textOf(data, "description"); !d.empty()) w.line("DESCRIPTION:" + icsEscape(d));
  if (auto l = textOf(data, "location"); !l.empty()) w.line("LOCATION:" + icsEscape(l));
  if (auto u = textOf(data, "url"); !u.empty()) w.line("URL:" + oneLine(u));

  if (const auto rule = parseRecurrence(textOf(data, "rrule"), local)) {
    // Weeks here start on Sunday; without saying so, every other program would count them from
    // Monday and place the weeks of an every-other-week rule differently.
    const bool sundayWeeks = rule->freq == Frequency::Weekly && rule->interval > 1;
    w.line("RRULE:" + formatRecurrence(*rule) + (sundayWeeks ? ";WKST=SU" : ""));
    if (const auto ex = data.find("exdates"); ex != data.end() && ex->is_array()) {
      for (const auto& item : *ex) {
        if (!item.is_string()) continue;
        const std::string& text = item.get_ref<const std::string&>();
        const auto date = readDate(text);
        if (allDay || date) {
          if (const auto day = date ? date : readDay(text, local)) w.line("EXDATE;VALUE=DATE:" + basicDate(*day));
        } else if (const auto ms = readDateTime(text, local)) {
          w.line("EXDATE:" + basicUtc(*ms));
        }
      }
    }
  }

  if (const auto people = data.find("attendees"); people != data.end() && people->is_array()) {
    for (const auto& a : *people) {
      if (!a.is_object()) continue;
      const std::string email = oneLine(textOf(a, "email"));
      if (email.empty()) continue;
      std::string name = oneLine(textOf(a, "name"));
      name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
      w.line(name.empty() ? "ATTENDEE:mailto:" + email : "ATTENDEE;CN=\"" + name + "\":mailto:" + email);
    }
  }

  if (const auto reminders = data.find("reminders"); reminders != data.end() && reminders->is_array()) {
    for (const auto& r : *reminders) {
      if (!r.is_number()) continue;
      const double m = r.get<double>();
      if (!(m >= 0 && m <= kMaxReminderMinutes) || m != std::floor(m)) continue;
      const auto minutes = static_cast<int>(m);
      w.line("BEGIN:VALARM");
      w.line("ACTION:DISPLAY");
      w.line("DESCRIPTION:" + (title.empty() ? std::string("Reminder") : icsEscape(title)));
      w.line(minutes == 0 ? std::string("TRIGGER:PT0S") : "TRIGGER:-PT" + std::to_string(minutes) + "M");
      w.line("END:VALARM");
    }
  }
  w.line("END:VEVENT");
}

// ---- reading ----------------------------------------------------------------------------------

// One content line, as views into an unfolded line. Parameters are read when asked for: most
// lines are never asked.
struct ContentLine {
  std::string_view name;
  std::string_view params;  // ";A=1;B=\"x;y\"" between the name and the value
  std::string_view value;

  // The parameter's value without one pair of surrounding double quotes.
  std::optional<std::string_view> param(std::string_view upperName) const {
    std::size_t pos = 0;
    while (pos < params.size()) {
      // params[pos] is the ";" that starts a pair; the pair runs to the next one outside quotes.
      std::size_t end = pos + 1;
      bool quoted = false;
      while (end < params.size() && (quoted || params[end] != ';')) {
        if (params[end] == '"') quoted = !quoted;
        ++end;
      }
      const std::string_view pair = params.substr(pos + 1, end - pos - 1);
      const std::size_t eq = pair.find('=');
      if (eq != std::string_view::npos && equalsUpper(pair.substr(0, eq), upperName)) {
        std::string_view found = pair.substr(eq + 1);
        if (found.size() >= 2 && found.front() == '"' && found.back() == '"') found = found.substr(1, found.size() - 2);
        return found;
      }
      pos = end;
    }
    return std::nullopt;
  }
};

// Name, parameters and value; nothing for a line without a ":" outside double quotes.
std::optional<ContentLine> splitLine(std::string_view line) {
  bool quoted = false;
  std::size_t nameEnd = std::string_view::npos;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == ';') {
      if (nameEnd == std::string_view::npos) nameEnd = i;
    } else if (!quoted && c == ':') {
      if (nameEnd == std::string_view::npos) nameEnd = i;
      return ContentLine{line.substr(0, nameEnd), line.substr(nameEnd, i - nameEnd), line.substr(i + 1)};
    }
  }
  return std::nullopt;
}

// "P1W", "-PT15M", "P1DT2H": seconds; nothing for any other form.
std::optional<std::int64_t> readDuration(std::string_view s) {
  s = trimAscii(s);
  std::size_t pos = 0;
  bool negative = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
  if (pos >= s.size() || upperAscii(s[pos]) != 'P') return std::nullopt;
  ++pos;
  std::int64_t weeks = 0, days = 0, hours = 0, minutes = 0, seconds = 0;
  // Each number is read once, in its place; numbers saturate so no sum can overflow.
  const auto number = [&](char unit, std::int64_t& into) {
    std::size_t at = pos;
    std::int64_t n = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      n = std::min<std::int64_t>(n * 10 + (s[at] - '0'), 1'000'000'000);
      ++at;
    }
    if (at == pos || at >= s.size() || upperAscii(s[at]) != unit) return false;
    into = n;
    pos = at + 1;
    return true;
  };
  number('W', weeks);
  number('D', days);
  if (pos < s.size() && upperAscii(s[pos]) == 'T') {
    ++pos;
    number('H', hours);
    number('M', minutes);
    number('S', seconds);
  }
  if (pos != s.size()) return std::nullopt;
  const std::int64_t total = (((weeks * 7 + days) * 24 + hours) * 60 + minutes) * 60 + seconds;
  return negative ? -total : total;
}

struct IcsTime {
  bool date = false;
  std::int64_t days = 0;  // date
  std::int64_t ms = 0;    // date-time
};

std::optional<IcsTime> readIcsTime(std::string_view value, const std::optional<std::string_view>& tzid,
                                   const platform::ZoneDatabase& zones) {
  const auto basic = readBasicDateTime(value);
  if (!basic) return std::nullopt;
  if (!basic->timeMs) return IcsTime{true, basic->days, 0};
  const std::int64_t wall = basic->days * kDayMs + *basic->timeMs;
  std::int64_t ms = wall;
  if (!basic->utc) {
    std::shared_ptr<const platform::TimeZone> zone;
    if (tzid) zone = zones.find(trimAscii(*tzid));
    ms = (zone ? *zone : zones.device()).utcMsFromLocalMs(wall);
  }
  if (ms < kFirstMs || ms > kLastMs) return std::nullopt;
  return IcsTime{false, 0, ms};
}

std::optional<IcsTime> readIcsTime(const ContentLine& line, const platform::ZoneDatabase& zones) {
  return readIcsTime(line.value, line.param("TZID"), zones);
}

// One VEVENT as read: its own properties and the reminders of its alarms. Only what the
// conversion reads is kept, and of the repeated ones only as many as a record holds, so one huge
// event costs no more memory than a small one.
struct RawEvent {
  // A kept line owns its text; the parts view into it (the object stays put on the heap).
  struct Kept {
    std::string text;
    ContentLine line;
  };
  std::vector<std::unique_ptr<Kept>> kept;
  std::vector<std::int64_t> reminders;
  std::size_t exdateLines = 0;
  std::size_t attendeeLines = 0;

  void keep(const ContentLine& line, std::string_view text) {
    static constexpr std::string_view kFirstOnly[] = {"DTSTART", "DTEND",    "DURATION",      "RRULE",  "SUMMARY",
                                                       "DESCRIPTION", "LOCATION", "URL", "UID", "RECURRENCE-ID",
                                                       "STATUS"};
    if (equalsUpper(line.name, "EXDATE")) {
      if (exdateLines++ < EVENT_LIMITS.exdates) store(text);
      return;
    }
    if (equalsUpper(line.name, "ATTENDEE")) {
      if (attendeeLines++ < EVENT_LIMITS.attendees) store(text);
      return;
    }
    for (const auto name : kFirstOnly) {
      if (equalsUpper(line.name, name)) {
        if (first(name) == nullptr) store(text);
        return;
      }
    }
  }

  const ContentLine* first(std::string_view upperName) const {
    for (const auto& k : kept) {
      if (equalsUpper(k->line.name, upperName)) return &k->line;
    }
    return nullptr;
  }

 private:
  void store(std::string_view text) {
    auto k = std::make_unique<Kept>();
    k->text = text;
    k->line = *splitLine(k->text);
    kept.push_back(std::move(k));
  }
};

std::string textValue(std::string_view v) { return text::sanitizeUtf8(v); }

// The record of a VEVENT, or nothing when it is skipped.
std::optional<json> convert(const RawEvent& raw, const platform::ZoneDatabase& zones, std::vector<std::string>& warnings) {
  if (raw.first("RECURRENCE-ID") != nullptr) return std::nullopt;
  if (const auto* status = raw.first("STATUS"); status && containsUpper(status->value, "CANCELLED")) return std::nullopt;
  const ContentLine* dtstart = raw.first("DTSTART");
  if (dtstart == nullptr) return std::nullopt;
  const auto start = readIcsTime(*dtstart, zones);
  if (!start) return std::nullopt;

  json record = json::object();
  const ContentLine* dtend = raw.first("DTEND");
  const ContentLine* durationLine = raw.first("DURATION");
  const std::optional<std::int64_t> readable = durationLine ? readDuration(durationLine->value) : std::nullopt;
  const bool hasDuration = readable.has_value();
  const std::int64_t duration = readable.value_or(0);
  const auto end = dtend ? readIcsTime(*dtend, zones) : std::nullopt;
  if (start->date) {
    record["allDay"] = true;
    record["start"] = formatDate(start->days);
    std::int64_t endDay = start->days + 1;
    if (end && end->date) {
      endDay = end->days;
    } else if (hasDuration) {
      const auto wholeDays = static_cast<std::int64_t>(std::floor(static_cast<double>(duration) / 86400.0 + 0.5));
      endDay = start->days + std::max<std::int64_t>(1, wholeDays);
    }
    // A day past the four-digit years is no date; the record's own default end takes over.
    if (endDay <= kLastDay) record["end"] = formatDate(endDay);
  } else {
    record["allDay"] = false;
    record["start"] = formatInstant(start->ms);
    std::optional<std::int64_t> endMs;
    if (end) {
      endMs = end->date ? start->ms : end->ms;
    } else if (hasDuration) {
      endMs = start->ms + duration * 1000;
    } else {
      endMs = start->ms;
    }
    if (*endMs >= kFirstMs && *endMs <= kLastMs) record["end"] = formatInstant(*endMs);
  }

  if (const auto* rrule = raw.first("RRULE")) {
    const std::string text = textValue(rrule->value);
    if (formatRecurrence(text, zones.device())) {
      record["rrule"] = text;
    } else {
      warnings.push_back("Unsupported repeat rule kept as a single event: " + text::cutUtf16(text, 60));
    }
  }
  json exdates = json::array();
  json attendees = json::array();
  for (const auto& k : raw.kept) {
    const ContentLine& p = k->line;
    if (equalsUpper(p.name, "EXDATE")) {
      const auto tzid = p.param("TZID");
      std::size_t from = 0;
      // Normalising keeps 400; reading further would only cost time.
      while (from <= p.value.size() && exdates.size() < EVENT_LIMITS.exdates) {
        const std::size_t comma = std::min(p.value.find(',', from), p.value.size());
        if (const auto t = readIcsTime(p.value.substr(from, comma - from), tzid, zones)) {
          exdates.push_back(t->date ? formatDate(t->days) : formatInstant(t->ms));
        }
        from = comma + 1;
      }
    } else if (equalsUpper(p.name, "ATTENDEE") && attendees.size() < EVENT_LIMITS.attendees) {
      std::string_view email = p.value;
      if (email.size() >= 7 && equalsUpper(email.substr(0, 7), "MAILTO:")) email.remove_prefix(7);
      attendees.push_back({{"name", textValue(p.param("CN").value_or(""))}, {"email", textValue(email)}});
    }
  }
  record["exdates"] = std::move(exdates);
  record["attendees"] = std::move(attendees);
  const auto text = [&](const char* name, bool escaped) {
    const ContentLine* line = raw.first(name);
    if (line == nullptr) return std::string();
    return escaped ? textValue(icsUnescape(line->value)) : textValue(line->value);
  };
  record["title"] = text("SUMMARY", true);
  record["description"] = text("DESCRIPTION", true);
  record["location"] = text("LOCATION", true);
  record["url"] = text("URL", false);
  record["uid"] = text("UID", false);
  record["reminders"] = raw.reminders;
  record["src"] = "ics";
  auto normal = normalizeEvent(record, zones.device());
  if (!normal.ok()) return std::nullopt;
  return std::move(*normal);
}

// The logical lines of a text, one at a time: CR LF, LF and a lone CR end a line, and a line
// break followed by a space or a tab joins the lines. Unfolded lines go through one reused
// buffer; the others are views into the text, so reading needs no copy of it.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}

  // The next line, valid until the next call; nothing at the end.
  std::optional<std::string_view> next() {
    if (pos_ >= text_.size()) return std::nullopt;
    const std::string_view first = physical();
    if (!continues()) return first;
    buffer_.assign(first);
    while (continues()) {
      ++pos_;  // the space or tab
      buffer_.append(physical());
    }
    return std::string_view(buffer_);
  }

 private:
  // The physical line at pos_; moves past its line break.
  std::string_view physical() {
    std::size_t end = text_.find_first_of("\r\n", pos_);
    if (end == std::string_view::npos) end = text_.size();
    const std::string_view line = text_.substr(pos_, end - pos_);
    pos_ = end;
    if (pos_ < text_.size()) {
      broke_ = true;
      pos_ += text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n' ? 2 : 1;
    } else {
      broke_ = false;
    }
    return line;
  }
  bool continues() const { return broke_ && pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t'); }

  std::string_view text_;
  std::size_t pos_ = 0;
  bool broke_ = false;
  std::string buffer_;
};

}  // namespace

std::string icsEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case ';': out += "\\;"; break;
      case ',': out += "\\,"; break;
      case '\n': out += "\\n"; break;
      case '\r':
        // A lone CR is a line break too: written raw, a reader would end the line there.
        out += "\\n";
        if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        break;
      default: out += c;
    }
  }
  return out;
}

std::string icsUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char next = s[i + 1];
      if (next == 'n' || next == 'N') {
        out += '\n';
        ++i;
        continue;
      }
      if (next == ',' || next == ';' || next == '\\') {
        out += next;
        ++i;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string foldIcsLine(std::string_view line) {
  if (line.size() <= kFoldFirst) return std::string(line);
  std::string out;
  out.reserve(line.size() + line.size() / kFoldNext * 3 + 3);
  std::size_t pos = 0;
  std::size_t room = kFoldFirst;
  while (pos < line.size()) {
    std::size_t cut = std::min(line.size(), pos + room);
    // Back up to the start of a character (continuation bytes are 10xxxxxx).
    if (cut < line.size()) {
      std::size_t back = cut;
      while (back > pos && (static_cast<unsigned char>(line[back]) & 0xC0) == 0x80) --back;
      if (back > pos) cut = back;
    }
    if (pos > 0) out += "\r\n ";
    out.append(line.substr(pos, cut - pos));
    pos = cut;
    room = kFoldNext;
  }
  return out;
}

bool isWritable(const json& data, const platform::TimeZone& local) {
  if (!data.is_object()) return false;
  const std::string start = textOf(data, "start");
  return truthy(data.value("allDay", json())) ? readDay(start, local).has_value() : readDateTime(start, local).has_value();
}

std::string writeIcs(const std::vector<StoredEvent>& events, const IcsOptions& options, const platform::TimeZone& local) {
  Writer w;
  w.line("BEGIN:VCALENDAR");
  w.line("VERSION:2.0");
  w.line("PRODID:-//Verdalis//Calendar//EN");
  w.line("CALSCALE:GREGORIAN");
  if (!options.resource) {
    w.line("METHOD:PUBLISH");
    w.line("X-WR-CALNAME:" + icsEscape(options.name));
  }
  const std::string stamp = basicUtc(options.nowMs);
  for (const auto& event : events) {
    if (isWritable(event.data, local)) writeEvent(w, event, options, stamp, local);
  }
  w.line("END:VCALENDAR");
  return w.take();
}

ParsedIcs parseIcs(std::string_view text, const platform::ZoneDatabase& zones) {
  ParsedIcs out;
  // Refused before reading a line: by bytes first (UTF-16 units never outnumber them, and a
  // character takes at most three bytes per unit), counting units only in between.
  if (text.size() > ICS_LIMITS.inputChars &&
      (text.size() > 3 * ICS_LIMITS.inputChars || text::utf16Length(text) > ICS_LIMITS.inputChars)) {
    out.warnings.emplace_back("File too large");
    return out;
  }
  if (!containsUpper(text, "BEGIN:VCALENDAR")) {
    out.warnings.emplace_back("Not an iCalendar file");
    return out;
  }
  LineReader lines(text);
  std::optional<RawEvent> event;
  bool alarm = false;
  // The alarm's trigger in seconds; a plain pair, since an optional here trips GCC's
  // maybe-uninitialized analysis in optimised builds.
  bool hasTrigger = false;
  std::int64_t trigger = 0;
  int depth = 0;
  while (const auto next = lines.next()) {
    const std::string_view raw = *next;
    auto line = splitLine(raw);
    if (!line) continue;
    const bool begin = equalsUpper(line->name, "BEGIN");
    const bool end = equalsUpper(line->name, "END");
    const std::string_view what = trimAscii(line->value);
    if (!event) {
      if (begin && equalsUpper(what, "VEVENT")) {
        event.emplace();
        alarm = false;
        depth = 0;
      }
      continue;
    }
    if (begin) {
      if (equalsUpper(what, "VALARM") && depth == 0 && !alarm) {
        alarm = true;
        hasTrigger = false;
      } else {
        ++depth;
      }
      continue;
    }
    if (end) {
      if (alarm && depth == 0 && equalsUpper(what, "VALARM")) {
        alarm = false;
        if (hasTrigger && trigger <= 0) {
          event->reminders.push_back(static_cast<std::int64_t>(std::floor(static_cast<double>(-trigger) / 60.0 + 0.5)));
        }
      } else if (!alarm && depth == 0 && equalsUpper(what, "VEVENT")) {
        auto record = convert(*event, zones, out.warnings);
        event.reset();
        if (!record) {
          ++out.skipped;
          continue;
        }
        if (out.events.size() >= ICS_LIMITS.events) {
          out.warnings.push_back("Only the first " + std::to_string(ICS_LIMITS.events) + " events were imported");
          break;
        }
        out.events.push_back(std::move(*record));
      } else if (depth > 0) {
        --depth;
      }
      continue;
    }
    if (depth > 0) continue;
    if (alarm) {
      if (!hasTrigger && equalsUpper(line->name, "TRIGGER") && !containsUpper(raw, "RELATED=END")) {
        const auto value = line->param("VALUE");
        if (!value || !equalsUpper(*value, "DATE-TIME")) {
          if (const auto seconds = readDuration(line->value)) {
            hasTrigger = true;
            trigger = *seconds;
          }
        }
      }
      continue;
    }
    event->keep(*line, raw);
  }
  return out;
}

std::string calendarIcs(const EventBook& book, const IcsOptions& options, const platform::TimeZone& local) {
  return writeIcs(book.listEvents(), options, local);
}

IcsImport importIcs(EventBook& book, std::string_view text, const platform::ZoneDatabase& zones) {
  ParsedIcs parsed = parseIcs(text, zones);
  IcsImport result;
  result.skipped = parsed.skipped;
  result.warnings = std::move(parsed.warnings);
  std::set<std::string, std::less<>> known;
  for (const auto& event : book.listEvents()) {
    if (const auto uid = event.data.find("uid"); uid != event.data.end() && uid->is_string()) known.insert(uid->get<std::string>());
  }
  // Events already there (by UID, also repeats inside the file) are left out first.
  std::vector<const json*> fresh;
  for (const auto& record : parsed.events) {
    const json& uid = record["uid"];
    if (uid.is_string() && !known.insert(uid.get<std::string>()).second) {
      ++result.dup;
      continue;
    }
    fresh.push_back(&record);
  }
  // Stored in parts of one commit each. A part that fails is taken back whole and done again
  // one event at a time, so the import stops exactly at the event that could not be stored and
  // keeps every one before it.
  constexpr std::size_t kPart = 250;
  for (std::size_t begin = 0; begin < fresh.size() && !result.error; begin += kPart) {
    const std::size_t end = std::min(fresh.size(), begin + kPart);
    const auto part = book.together([&]() -> Result<void> {
      for (std::size_t i = begin; i < end; ++i) VD_TRY(book.createEvent(*fresh[i]));
      return okResult();
    });
    if (part.ok()) {
      result.added += static_cast<int>(end - begin);
      continue;
    }
    for (std::size_t i = begin; i < end; ++i) {
      auto created = book.createEvent(*fresh[i]);
      if (!created.ok()) {
        result.error = created.takeError();
        break;
      }
      ++result.added;
    }
  }
  return result;
}

}  // namespace vd::calendar
