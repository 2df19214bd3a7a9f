#pragma once
// Finding and removing the due-date and reminder markers of a task's text.
#include <optional>
#include <string>
#include <string_view>

namespace vd::notes::markers {

enum class Kind {
  Due,       // "📅", an optional white-space character, YYYY-MM-DD
  Reminder,  // "⏰", an optional white-space character, YYYY-MM-DD, " " or "T", HH:MM
};

struct Stripped {
  std::optional<std::string> first;  // the first marker's value ("YYYY-MM-DD[THH:MM]")
  std::string rest;                  // the text without any marker of the kind
};

// White space right before a marker belongs to it and goes with it.
Stripped strip(std::string_view text, Kind kind);

// "YYYY-MM-DD" naming a day that exists.
bool isDate(std::string_view s);
// "YYYY-MM-DD" followed by "T" or " " and "HH:MM", all of it existing.
bool isDateTime(std::string_view s);

}  // namespace vd::notes::markers
