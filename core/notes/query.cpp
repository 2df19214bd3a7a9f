/*
 * Parses a search string into filters and free text, and tests note summaries against those
 * filters. parseQuery sanitizes the string, skips white space and reads one token at a time with
 * tokenAt, turning known key:value forms and #tags into lowercased QueryFilter entries and joining
 * the rest into text. matchFilter dispatches by key to helpers that read only the NoteSummary and
 * the FilterContext, with date values resolved through filterSinceMs and negation applied by
 * flipping the result.
 */
#include "core/notes/query.h"

#include "core/notes/search_text.h"
#include "core/util/text.h"
#include "core/util/time.h"

#include <ctime>
#include <limits>

namespace vd::notes {

namespace {

// One day in milliseconds, for week, month and Nd values.
constexpr std::int64_t kDayMs = 86'400'000;

// White space as the page's regular expressions and trim() see it.
bool isQuerySpace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Byte length of the white-space character at pos, or 0.
std::size_t spaceAt(std::string_view s, std::size_t pos) {
  // decodeUtf8 advances next past one character, so the difference is that character's byte width.
  std::size_t next = pos;
  return isQuerySpace(text::decodeUtf8(s, next)) ? next - pos : 0;
}

// End of the run of non-space characters starting at pos (pos itself when there is none).
std::size_t nonSpaceRunEnd(std::string_view s, std::size_t pos) {
  while (pos < s.size() && spaceAt(s, pos) == 0) text::decodeUtf8(s, pos);
  return pos;
}

// ASCII only, so a key must be plain letters, digits or underscores before its colon.
bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Lowercases ASCII only; filter keys are ASCII, while values go through lowerCaseUtf8.
std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

std::string_view trimSpaces(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const std::size_t width = spaceAt(s, begin);
    if (width == 0) break;
    begin += width;
  }
  // Trailing spaces: walk back over UTF-8 continuation bytes to each character's start.
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // The character is trailing space only if its whole width, up to end, is white space.
    if (spaceAt(s, start) != end - start) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

// One token of the query: a filter candidate ("key:value" or "#tag") or plain text.
struct Token {
  // Byte offset just past the token, where the next scan resumes.
  std::size_t end = 0;
  enum class Kind { KeyValue, Hash, Phrase, Run } kind = Kind::Run;
  // Only the two filter forms record a leading minus; a phrase or run keeps it as text.
  bool neg = false;
  std::string_view key;
  std::string_view value;  // the filter value, or the phrase's inside
};

// The closing quote of a quoted value that opens at pos, or npos.
std::size_t closingQuote(std::string_view s, std::size_t pos) {
  // An unclosed quote gives npos, and the caller then tries the next form.
  return pos < s.size() && s[pos] == '"' ? s.find('"', pos + 1) : std::string_view::npos;
}

// Tries the four forms in order at pos (which is not white space); the last always matches.
Token tokenAt(std::string_view s, std::size_t pos) {
  Token t;
  const bool minus = s[pos] == '-';
  const std::size_t afterMinus = pos + (minus ? 1 : 0);

  // 1. -?word:("quoted"|run)
  std::size_t p = afterMinus;
  while (p < s.size() && isWordChar(s[p])) ++p;
  // An empty value, such as "tag:" followed by a space, falls through to the later forms.
  if (p > afterMinus && p < s.size() && s[p] == ':') {
    const std::size_t valueStart = p + 1;
    if (const std::size_t close = closingQuote(s, valueStart); close != std::string_view::npos) {
      return {close + 1, Token::Kind::KeyValue, minus, s.substr(afterMinus, p - afterMinus),
              s.substr(valueStart + 1, close - valueStart - 1)};
    }
    if (const std::size_t end = nonSpaceRunEnd(s, valueStart); end > valueStart) {
      return {end, Token::Kind::KeyValue, minus, s.substr(afterMinus, p - afterMinus),
              s.substr(valueStart, end - valueStart)};
    }
  }
  // 2. -?#name, the name running to white space or the next "#"
  if (afterMinus < s.size() && s[afterMinus] == '#') {
    std::size_t end = afterMinus + 1;
    while (end < s.size() && s[end] != '#' && spaceAt(s, end) == 0) text::decodeUtf8(s, end);
    // A bare "#" is not a tag and falls through to a plain run.
    if (end > afterMinus + 1) {
      return {end, Token::Kind::Hash, minus, {}, s.substr(afterMinus + 1, end - afterMinus - 1)};
    }
  }
  // 3. "a quoted phrase"
  if (const std::size_t close = closingQuote(s, pos); close != std::string_view::npos) {
    // The quotes are dropped; an unclosed quote falls through and the run keeps it as typed.
    return {close + 1, Token::Kind::Phrase, false, {}, s.substr(pos + 1, close - pos - 1)};
  }
  // 4. any run of non-space characters
  t.end = nonSpaceRunEnd(s, pos);
  return t;
}

std::optional<std::string> filterKey(std::string_view word) {
  const std::string key = asciiLower(word);
  // nb, notebook and in all become the one key "in"; any other key leaves the token as text.
  if (key == "nb" || key == "notebook" || key == "in") return std::string("in");
  if (key == "tag" || key == "is" || key == "has" || key == "updated" || key == "created") return key;
  return std::nullopt;
}

}  // namespace

ParsedQuery parseQuery(std::string_view query) {
  ParsedQuery parsed;
  // Sanitizing first means every offset below lies within valid UTF-8.
  parsed.raw = text::sanitizeUtf8(query);
  const std::string_view s = parsed.raw;
  std::string joined;
  bool first = true;
  // Text parts are joined with a single space whatever separated them in the query.
  auto addText = [&](std::string_view part) {
    if (!first) joined += ' ';
    joined += part;
    first = false;
  };

  std::size_t pos = 0;
  while (pos < s.size()) {
    if (const std::size_t width = spaceAt(s, pos); width != 0) {
      pos += width;
      continue;
    }
    const Token t = tokenAt(s, pos);
    switch (t.kind) {
      case Token::Kind::KeyValue:
        if (auto key = filterKey(t.key)) {
          parsed.filters.push_back({*key, lowerCaseUtf8(t.value), t.neg});
        } else {
          // An unknown key such as "foo:bar" stays in the text as typed, minus sign and quotes
          // included.
          addText(s.substr(pos, t.end - pos));
        }
        break;
      case Token::Kind::Hash:
        // A #tag always becomes a tag filter, negated by a leading minus.
        parsed.filters.push_back({"tag", lowerCaseUtf8(t.value), t.neg});
        break;
      case Token::Kind::Phrase:
        addText(t.value);
        break;
      case Token::Kind::Run:
        addText(s.substr(pos, t.end - pos));
        break;
    }
    pos = t.end;
  }
  // The join is trimmed again because a phrase can begin or end with spaces.
  parsed.text = std::string(trimSpaces(joined));
  return parsed;
}

namespace {

// Offset of local time from UTC, in milliseconds, at the given instant.
std::int64_t localOffsetMs(std::int64_t utcMs) {
  const std::time_t seconds = static_cast<std::time_t>(utcMs / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  // tm_gmtoff holds the zone's offset east of UTC, in seconds.
  return static_cast<std::int64_t>(local.tm_gmtoff) * 1000;
}

std::int64_t startOfLocalDay(std::int64_t nowMs) {
  // Flooring instead of truncating: -1500 ms becomes -2 s, not -1 s, so instants before the epoch
  // land in the right day.
  std::time_t seconds = static_cast<std::time_t>(nowMs / 1000 - (nowMs % 1000 < 0 ? 1 : 0));
  std::tm local{};
  localtime_r(&seconds, &local);
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  local.tm_isdst = -1;  // let the zone rules say whether midnight was in daylight saving time
  return static_cast<std::int64_t>(std::mktime(&local)) * 1000;
}

std::optional<std::int64_t> daysBack(std::string_view value, std::int64_t nowMs) {
  // The value must be digits followed by "d"; "d" alone, "7x" or "-3d" give nothing.
  if (value.size() < 2 || value.back() != 'd') return std::nullopt;
  std::int64_t days = 0;
  for (std::size_t i = 0; i + 1 < value.size(); ++i) {
    const char c = value[i];
    if (c < '0' || c > '9') return std::nullopt;
    days = days * 10 + (c - '0');
    // So far back that every note passes; stop before the arithmetic overflows.
    if (days > 100'000'000'000) return std::numeric_limits<std::int64_t>::min();
  }
  // "30d" gives nowMs minus 30 × 86,400,000 ms.
  return nowMs - days * kDayMs;
}

// A date alone is midnight UTC; a date and time without a zone is local time, as the
// platform's date parser reads them.
std::optional<std::int64_t> dateValue(std::string_view value) {
  const auto ms = msFromIso(value);
  if (!ms) return std::nullopt;
  // Anything past the ten characters of a bare date means a time is present.
  const bool hasTime = value.size() > 10;
  const char last = value.back();
  // A zone is a trailing Z or a sign from the seventeenth character on, past the hyphens of the
  // date.
  const bool hasZone = last == 'z' || last == 'Z' ||
                       (value.size() > 16 && value.substr(16).find_first_of("+-") != std::string_view::npos);
  if (!hasTime || hasZone) return ms;
  // The local time was parsed as if UTC; subtracting the offset at the estimated instant, not at
  // the parsed one, picks the right offset near a daylight-saving change. In a zone two hours
  // ahead the result is two hours earlier.
  return *ms - localOffsetMs(*ms - localOffsetMs(*ms));
}

// A title of only white space counts as untitled.
bool titleIsBlank(const std::string& title) { return trimSpaces(title).empty(); }

bool hasSourceUrl(const NoteSummary& note) { return note.sourceUrl && !note.sourceUrl->empty(); }

bool matchIs(const NoteSummary& note, std::string_view v) {
  if (v == "pinned") return note.pinned;
  if (v == "archived") return note.archived;
  if (v == "trashed" || v == "trash") return note.trashed();
  if (v == "task" || v == "tasks") return note.tasks.total > 0;
  // Notes with no tasks are not "open", since zero is not less than zero.
  if (v == "open") return note.tasks.done < note.tasks.total;
  if (v == "done") return note.tasks.total > 0 && note.tasks.done == note.tasks.total;
  if (v == "untitled") return titleIsBlank(note.title);
  if (v == "clipped") return hasSourceUrl(note);
  return false;
}

bool matchHas(const NoteSummary& note, std::string_view v, const FilterContext& context) {
  if (v == "link" || v == "links") return note.hasLink;
  if (v == "image" || v == "images") return note.hasImage;
  if (v == "code") return note.hasCode;
  if (v == "audio" || v == "voice") return note.hasAudio;
  if (v == "sketch" || v == "sketches" || v == "drawing") return note.hasSketch;
  if (v == "tasks" || v == "task") return note.tasks.total > 0;
  if (v == "source" || v == "url") return hasSourceUrl(note);
  // Backlinks come from the context, since a summary lists only outgoing links.
  if (v == "backlinks") return context.hasBacklinks(note.id);
  if (v == "notelinks") return !note.links.empty();
  return false;
}

bool hasTagStartingWith(const NoteSummary& note, std::string_view v, const FilterContext& context) {
  for (const std::string& tagId : note.tagIds) {
    const auto name = context.tagName(tagId);
    // A prefix match on the tag's lowercased name; tags the context cannot name are skipped.
    if (name && lowerCaseUtf8(*name).starts_with(v)) return true;
  }
  return false;
}

bool inNotebookNamed(const NoteSummary& note, std::string_view v, const FilterContext& context) {
  if (!note.notebookId) return false;
  const auto name = context.notebookName(*note.notebookId);
  // A substring match on the notebook's lowercased name.
  return name && lowerCaseUtf8(*name).find(v) != std::string::npos;
}

bool changedSince(const std::string& iso, std::string_view v, std::int64_t nowMs) {
  const std::int64_t since = filterSinceMs(v, nowMs);
  // A date that does not parse counts as the epoch, so it passes only when the threshold is at or
  // before it.
  return msFromIso(iso).value_or(0) >= since;
}

bool matchPositive(const NoteSummary& note, const QueryFilter& filter, const FilterContext& context,
                   std::int64_t nowMs) {
  const std::string_view v = filter.value;
  if (filter.key == "tag") return hasTagStartingWith(note, v, context);
  if (filter.key == "in") return inNotebookNamed(note, v, context);
  if (filter.key == "is") return matchIs(note, v);
  if (filter.key == "has") return matchHas(note, v, context);
  if (filter.key == "updated") return changedSince(note.updatedAt, v, nowMs);
  // Odd rows without a created date fall back to their update date.
  if (filter.key == "created") return changedSince(note.createdAt.empty() ? note.updatedAt : note.createdAt, v, nowMs);
  return false;
}

}  // namespace

std::int64_t filterSinceMs(std::string_view value, std::int64_t nowMs) {
  if (value == "today") return startOfLocalDay(nowMs);
  if (value == "week") return nowMs - 7 * kDayMs;
  if (value == "month") return nowMs - 30 * kDayMs;
  if (auto since = daysBack(value, nowMs)) return *since;
  // An unrecognised value gives 0, so any note dated from the epoch on passes.
  return dateValue(value).value_or(0);
}

bool matchFilter(const NoteSummary& note, const QueryFilter& filter, const FilterContext& context,
                 std::int64_t nowMs) {
  // A negated filter passes exactly when the positive match fails.
  return matchPositive(note, filter, context, nowMs) != filter.neg;
}

bool widensToAllNotes(const QueryFilter& filter) {
  // True only for positive is:archived, is:trashed or is:trash; a negated one gives false.
  return !filter.neg && filter.key == "is" &&
         (filter.value == "archived" || filter.value == "trashed" || filter.value == "trash");
}

}  // namespace vd::notes
