#include "core/document/task_markers.h"

#include "core/document/document.h"
#include "core/document/document_text.h"
#include "core/util/text.h"

namespace vd::notes::markers {
namespace {

constexpr std::string_view kCalendar = "\xF0\x9F\x93\x85";  // 📅
constexpr std::string_view kAlarm = "\xE2\x8F\xB0";         // ⏰
constexpr std::string_view kEmojiStyle = "\xEF\xB8\x8F";    // U+FE0F, which some keyboards add

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int number(std::string_view s) {
  int n = 0;
  for (const char c : s) n = n * 10 + (c - '0');
  return n;
}

bool digitsAt(std::string_view s, std::size_t pos, std::size_t count) {
  if (pos + count > s.size()) return false;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (!isDigit(s[i])) return false;
  }
  return true;
}

// A date at the start of s (the rest of s is not looked at).
bool dateAt(std::string_view s) {
  if (!digitsAt(s, 0, 4) || s.size() < 10 || s[4] != '-' || !digitsAt(s, 5, 2) || s[7] != '-' ||
      !digitsAt(s, 8, 2)) {
    return false;
  }
  const int year = number(s.substr(0, 4));
  const int month = number(s.substr(5, 2));
  const int day = number(s.substr(8, 2));
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// "HH:MM" at the start of s.
bool timeAt(std::string_view s) {
  return digitsAt(s, 0, 2) && s.size() >= 5 && s[2] == ':' && digitsAt(s, 3, 2) &&
         number(s.substr(0, 2)) < 24 && number(s.substr(3, 2)) < 60;
}

// The end of a marker whose emoji ends at `pos`, and its value; nothing when what follows the
// emoji is not a well-formed, existing date (and time). A digit right after the value means
// the text holds some longer number, not a marker.
std::optional<std::pair<std::size_t, std::string>> markerAfter(std::string_view s, std::size_t pos,
                                                                 Kind kind) {
  if (s.substr(pos).starts_with(kEmojiStyle)) pos += kEmojiStyle.size();
  pos += text::spaceAt(s, pos);
  if (!dateAt(s.substr(pos))) return std::nullopt;
  std::string value(s.substr(pos, 10));
  pos += 10;
  if (kind == Kind::Reminder) {
    if (pos >= s.size() || (s[pos] != ' ' && s[pos] != 'T') || !timeAt(s.substr(pos + 1))) {
      return std::nullopt;
    }
    value += 'T';
    value += s.substr(pos + 1, 5);
    pos += 6;
  }
  if (pos < s.size() && isDigit(s[pos])) return std::nullopt;
  return std::make_pair(pos, std::move(value));
}

}  // namespace

bool isDate(std::string_view s) { return s.size() == 10 && dateAt(s); }

bool isDateTime(std::string_view s) {
  return s.size() == 16 && dateAt(s) && (s[10] == 'T' || s[10] == ' ') && timeAt(s.substr(11));
}

Stripped strip(std::string_view s, Kind kind) {
  const std::string_view emoji = kind == Kind::Due ? kCalendar : kAlarm;
  Stripped out;
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t copied = 0;        // s[copied, ...) is not yet in out.rest
  std::size_t spaceRun = kNone;  // where the white space right before pos begins
  for (std::size_t pos = 0; pos < s.size();) {
    if (s.substr(pos).starts_with(emoji)) {
      if (auto marker = markerAfter(s, pos + emoji.size(), kind)) {
        out.rest.append(s, copied, (spaceRun == kNone ? pos : spaceRun) - copied);
        if (!out.first) out.first = std::move(marker->second);
        copied = pos = marker->first;
      } else {
        pos += emoji.size();
      }
      spaceRun = kNone;
    } else if (const std::size_t space = text::spaceAt(s, pos)) {
      if (spaceRun == kNone) spaceRun = pos;
      pos += space;
    } else {
      vd::text::decodeUtf8(s, pos);
      spaceRun = kNone;
    }
  }
  out.rest.append(s, copied);
  return out;
}

}  // namespace vd::notes::markers

namespace vd::notes {

TaskMarkers parseTaskMarkers(std::string_view text) {
  using markers::Kind;
  TaskMarkers result;
  markers::Stripped reminders = markers::strip(text, Kind::Reminder);
  result.remind = std::move(reminders.first);
  result.due = markers::strip(text, Kind::Due).first;
  result.clean =
      vd::text::sanitizeUtf8(text::trim(markers::strip(reminders.rest, Kind::Due).rest));
  return result;
}

}  // namespace vd::notes
