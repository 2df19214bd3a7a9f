// Reading TZif files and POSIX TZ rules, and answering offsets from them. Portable: only where
// the files come from (time_zone_linux.cpp) depends on the system.
#include "core/platform/time_zone.h"

#include "core/util/civil_date.h"

#include <algorithm>
#include <cctype>

namespace vd::platform {
namespace {

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 86400;
// Real offsets stay within a day either way (Kiribati's +14, Baker Island's -12); a file that
// claims more is not a zone file.
constexpr std::int64_t kMaxOffset = 26 * kHour;
// The last year whose footer shifts a zone keeps in its table.
constexpr std::int64_t kRuleTableEnd = 2500;

// Every parse failure becomes an "invalid" error with a short reason, which fromTzif and fromPosix
// return as they stand.
Error bad(std::string_view what) { return Error::make("invalid", "not a time zone: " + std::string(what)); }

// ---- POSIX TZ rules ---------------------------------------------------------------------------

class RuleReader {
 public:
  // A cursor over the rule text: each method moves past what it accepts, and after a failed read
  // the position may be part-way, so callers give up on the whole rule rather than retry.
  explicit RuleReader(std::string_view s) : s_(s) {}
  bool done() const { return pos_ >= s_.size(); }
  bool peek(char c) const { return pos_ < s_.size() && s_[pos_] == c; }
  bool take(char c) {
    if (!peek(c)) return false;
    ++pos_;
    return true;
  }

  // "EST" or "<+0330>"; only its presence matters here.
  bool name() {
    // Angle-bracket form: at least three letters, digits, '+' or '-' and a closing '>'; "<+0330>"
    // holds five such characters and passes.
    if (take('<')) {
      const std::size_t start = pos_;
      while (pos_ < s_.size() && s_[pos_] != '>') {
        const char c = s_[pos_];
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-')) return false;
        ++pos_;
      }
      if (pos_ - start < 3 || !take('>')) return false;
      return true;
    }
    // Plain form: a run of at least three letters, so "EST5" stops before the '5'.
    const std::size_t start = pos_;
    while (pos_ < s_.size() && isalpha(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    return pos_ - start >= 3;
  }

  // Reads at most four digits, then rejects a value above max or no digit at all; "12345" yields
  // 1234 and leaves the '5' unread.
  std::optional<std::int64_t> number(std::int64_t max) {
    const std::size_t start = pos_;
    std::int64_t n = 0;
    while (pos_ < s_.size() && isdigit(static_cast<unsigned char>(s_[pos_])) && pos_ - start < 4) {
      n = n * 10 + (s_[pos_] - '0');
      ++pos_;
    }
    if (pos_ == start || n > max) return std::nullopt;
    return n;
  }

  // [+-]hh[:mm[:ss]] in seconds; hours up to maxHours.
  std::optional<std::int64_t> clock(std::int64_t maxHours) {
    // An explicit '-' makes the result negative and '+' is optional; "-03:30" gives -(3*3600 +
    // 30*60) = -12600.
    std::int64_t sign = 1;
    if (take('-')) {
      sign = -1;
    } else {
      take('+');
    }
    const auto h = number(maxHours);
    if (!h) return std::nullopt;
    std::int64_t total = *h * kHour;
    if (take(':')) {
      const auto m = number(59);
      if (!m) return std::nullopt;
      total += *m * 60;
      if (take(':')) {
        const auto sec = number(59);
        if (!sec) return std::nullopt;
        total += *sec;
      }
    }
    return sign * total;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

// When daylight time starts or ends in a year: "Jn" (1..365, 29 February never counted), "n"
// (0..365, counted) or "Mm.w.d" (day d of week w of month m, 5 being the last), at a local time.
struct TimeZone::PosixRule {
  struct Date {
    char kind = 'M';  // 'J', 'N' or 'M'
    int a = 0;        // the day (J, N) or month (M)
    int week = 0;
    int weekday = 0;
    // A date without "/time" switches at 02:00 local time.
    std::int64_t time = 2 * kHour;
  };
  int stdOffset = 0;  // east of UTC
  bool hasDst = false;
  int dstOffset = 0;
  Date start;
  Date end;

  // Returns a day count from the epoch, not a day within the year. J skips 29 February, so in a
  // leap year J60 lands on jan1 + 60, 1 March; N counts it. For M it takes the first weekday d on
  // or after the 1st, adds week-1 weeks, then steps back a week while past the month's end, so
  // week 5 becomes the last such day: a first match on the 7th gives 7 + 28 = 35, 34 days past the
  // 1st of a 31-day month, so it falls back to the 28th.
  static std::int64_t dayOfYear(const Date& d, std::int64_t year) {
    const std::int64_t jan1 = daysFromCivil(year, 1, 1);
    const bool leap = daysInMonth(year, 2) == 29;
    if (d.kind == 'J') return jan1 + d.a - 1 + (leap && d.a >= 60 ? 1 : 0);
    if (d.kind == 'N') return jan1 + d.a;
    const std::int64_t first = daysFromCivil(year, static_cast<unsigned>(d.a), 1);
    std::int64_t day = first + (d.weekday - weekdayFromDays(first) + 7) % 7 + (d.week - 1) * 7;
    while (day - first >= daysInMonth(year, static_cast<unsigned>(d.a))) day -= 7;
    return day;
  }
  // The instants daylight time starts and ends in that year.
  std::int64_t startsAt(std::int64_t year) const { return dayOfYear(start, year) * kDay + start.time - stdOffset; }
  // The start time is read in standard time and the end time in daylight time, hence the different
  // offsets subtracted.
  std::int64_t endsAt(std::int64_t year) const { return dayOfYear(end, year) * kDay + end.time - dstOffset; }

  int offsetAt(std::int64_t t) const {
    if (!hasDst) return stdOffset;
    // The year is taken from t in standard local time. When start precedes end, daylight time is
    // [s, e); otherwise it spans the new year and is everything outside [e, s).
    const std::int64_t year = civilFromDays(floorDiv(t + stdOffset, kDay)).year;
    const std::int64_t s = startsAt(year);
    const std::int64_t e = endsAt(year);
    const bool dst = s < e ? (t >= s && t < e) : !(t >= e && t < s);
    return dst ? dstOffset : stdOffset;
  }

  // Ranges: J 1..365, N 0..365, M month 1..12, week 1..5, weekday 0..6; a time after '/' may be
  // signed and go up to 167 hours.
  static std::optional<Date> readDate(RuleReader& r) {
    Date d;
    if (r.take('J')) {
      d.kind = 'J';
      const auto n = r.number(365);
      if (!n || *n < 1) return std::nullopt;
      d.a = static_cast<int>(*n);
    } else if (r.take('M')) {
      const auto m = r.number(12);
      if (!m || *m < 1 || !r.take('.')) return std::nullopt;
      const auto w = r.number(5);
      if (!w || *w < 1 || !r.take('.')) return std::nullopt;
      const auto wd = r.number(6);
      if (!wd) return std::nullopt;
      d.a = static_cast<int>(*m);
      d.week = static_cast<int>(*w);
      d.weekday = static_cast<int>(*wd);
    } else {
      d.kind = 'N';
      const auto n = r.number(365);
      if (!n) return std::nullopt;
      d.a = static_cast<int>(*n);
    }
    if (r.take('/')) {
      const auto t = r.clock(167);
      if (!t) return std::nullopt;
      d.time = *t;
    }
    return d;
  }

  static std::optional<PosixRule> parse(std::string_view text) {
    RuleReader r(text);
    PosixRule rule;
    if (!r.name()) return std::nullopt;
    // POSIX gives hours west of UTC, so the sign is flipped: "JST-9" reads -32400 and stores
    // +32400 east.
    const auto std = r.clock(24);
    if (!std) return std::nullopt;
    rule.stdOffset = static_cast<int>(-*std);
    if (r.done()) return rule;
    if (!r.name()) return std::nullopt;
    rule.hasDst = true;
    // Daylight time defaults to one hour ahead of standard; an explicit offset is read only when
    // something other than ',' follows the name.
    rule.dstOffset = rule.stdOffset + static_cast<int>(kHour);
    if (!r.peek(',') && !r.done()) {
      const auto dst = r.clock(24);
      if (!dst) return std::nullopt;
      rule.dstOffset = static_cast<int>(-*dst);
    }
    if (r.done()) {
      // No dates: the United States' rules, as the C library assumes without a posixrules file.
      rule.start = {'M', 3, 2, 0, 2 * kHour};
      rule.end = {'M', 11, 1, 0, 2 * kHour};
      return rule;
    }
    if (!r.take(',')) return std::nullopt;
    const auto start = readDate(r);
    if (!start || !r.take(',')) return std::nullopt;
    const auto end = readDate(r);
    if (!end || !r.done()) return std::nullopt;
    rule.start = *start;
    rule.end = *end;
    return rule;
  }
};

namespace {

// Big-endian reads that do no bounds checks of their own; every read must follow a has() call
// covering it. has() compares against the remaining length, so a huge n cannot wrap around.
class ByteReader {
 public:
  explicit ByteReader(std::string_view b) : b_(b) {}
  bool has(std::size_t n) const { return n <= b_.size() - pos_; }
  std::size_t pos() const { return pos_; }
  void skip(std::size_t n) { pos_ += n; }
  std::string_view rest() const { return b_.substr(pos_); }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b_[pos_++]);
    return v;
  }
  std::int64_t i64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | static_cast<unsigned char>(b_[pos_++]);
    return static_cast<std::int64_t>(v);
  }
  std::uint8_t u8() { return static_cast<std::uint8_t>(b_[pos_++]); }

 private:
  std::string_view b_;
  std::size_t pos_ = 0;
};

struct Counts {
  std::uint64_t isut, isstd, leap, time, type, chars;
};

// A TZif header is 44 bytes: the magic and version in the first 20, then six 32-bit counts in the
// field order of Counts.
std::optional<Counts> header(ByteReader& r) {
  if (!r.has(44) || r.rest().substr(0, 4) != "TZif") return std::nullopt;
  r.skip(20);
  Counts c{r.u32(), r.u32(), r.u32(), r.u32(), r.u32(), r.u32()};
  return c;
}

}  // namespace

TimeZone::TimeZone(std::string name, std::vector<std::int64_t> times, std::vector<int> offsets, int initialOffset,
                   std::shared_ptr<const PosixRule> footer)
    : name_(std::move(name)),
      times_(std::move(times)),
      offsets_(std::move(offsets)),
      initialOffset_(initialOffset),
      footer_(std::move(footer)) {}

TimeZone::~TimeZone() = default;

Result<std::shared_ptr<const TimeZone>> TimeZone::fromTzif(std::string_view bytes, std::string name) {
  ByteReader r(bytes);
  const auto v1 = header(r);
  if (!v1) return bad("no TZif header");
  // The version byte is a character ('2', '3', ...), so a plain character comparison orders it.
  const char version = bytes[4];
  if (version < '2') return bad("TZif version 1 has no 64-bit data");
  // Skip the 32-bit block; only the second, 64-bit one is read.
  const std::uint64_t v1Size =
      v1->time * 5 + v1->type * 6 + v1->chars + v1->leap * 8 + v1->isstd + v1->isut;
  // The first block uses 4-byte times, 1-byte type indices, 6-byte type records and 8-byte leap
  // records.
  if (!r.has(v1Size)) return bad("truncated");
  r.skip(v1Size);
  const auto c = header(r);
  if (!c) return bad("no second TZif header");
  // The second block differs only in 8-byte times and 12-byte leap records. Type indices are
  // single bytes, and type 0 supplies the initial offset, hence 1..256 types.
  const std::uint64_t size = c->time * 9 + c->type * 6 + c->chars + c->leap * 12 + c->isstd + c->isut;
  if (c->type == 0 || c->type > 256 || !r.has(size)) return bad("truncated");

  // All reads below stay inside the size just checked, so none runs past the buffer.
  std::vector<std::int64_t> times(c->time);
  for (auto& t : times) t = r.i64();
  std::vector<std::uint8_t> typeOf(c->time);
  for (auto& i : typeOf) {
    i = r.u8();
    if (i >= c->type) return bad("transition to an unknown type");
  }
  std::vector<int> typeOffsets(c->type);
  for (auto& o : typeOffsets) {
    const auto raw = static_cast<std::int32_t>(r.u32());
    // Offsets of kMaxOffset or beyond, in either direction, reject the file.
    if (raw <= -kMaxOffset || raw >= kMaxOffset) return bad("offset out of range");
    o = raw;
    r.skip(2);  // is-dst and the abbreviation's index: offsets alone decide instants
  }
  r.skip(c->chars + c->leap * 12 + c->isstd + c->isut);
  // Strictly ascending transitions are what the binary searches in offsetAt and shiftsBetween rely
  // on; ties are rejected too.
  for (std::size_t i = 1; i < times.size(); ++i) {
    if (times[i] <= times[i - 1]) return bad("transitions out of order");
  }

  std::shared_ptr<const PosixRule> footer;
  const std::string_view rest = r.rest();
  // The footer is a rule between two newlines; an empty line means no rule, and bytes that do not
  // start with a newline are ignored.
  if (rest.size() >= 2 && rest[0] == '\n') {
    const std::size_t endOfLine = rest.find('\n', 1);
    if (endOfLine == std::string_view::npos) return bad("unterminated footer");
    const std::string_view text = rest.substr(1, endOfLine - 1);
    if (!text.empty()) {
      auto rule = PosixRule::parse(text);
      if (!rule) return bad("footer rule");
      footer = std::make_shared<const PosixRule>(*rule);
    }
  }
  std::vector<int> offsets(times.size());
  for (std::size_t i = 0; i < times.size(); ++i) offsets[i] = typeOffsets[typeOf[i]];
  // The footer's shifts written out into the table for the next centuries, so that the usual
  // lookups are one binary search instead of working out the rule's dates every time.
  if (footer && footer->hasDst && !times.empty()) {
    // From the year of the last transition up to kRuleTableEnd, each year's two shifts are
    // appended in instant order, swapped when daylight time ends before it starts. Any shift not
    // after the current last entry is skipped, so the table stays strictly ascending.
    const std::int64_t firstYear = civilFromDays(floorDiv(times.back(), kDay)).year;
    for (std::int64_t year = firstYear; year <= kRuleTableEnd; ++year) {
      std::int64_t a = footer->startsAt(year), b = footer->endsAt(year);
      int offsetA = footer->dstOffset, offsetB = footer->stdOffset;
      if (b < a) {
        std::swap(a, b);
        std::swap(offsetA, offsetB);
      }
      for (const auto& [at, offset] : {std::pair{a, offsetA}, std::pair{b, offsetB}}) {
        if (at <= times.back()) continue;
        times.push_back(at);
        offsets.push_back(offset);
      }
    }
  }
  // The first type's offset stands for all instants before the first transition.
  return std::shared_ptr<const TimeZone>(
      new TimeZone(std::move(name), std::move(times), std::move(offsets), typeOffsets[0], std::move(footer)));
}

// No table: every instant goes through the rule, and without daylight time the zone keeps its
// standard offset.
Result<std::shared_ptr<const TimeZone>> TimeZone::fromPosix(std::string_view text, std::string name) {
  auto rule = PosixRule::parse(text);
  if (!rule) return bad("POSIX rule");
  const int initial = rule->stdOffset;
  return std::shared_ptr<const TimeZone>(
      new TimeZone(std::move(name), {}, {}, initial, std::make_shared<const PosixRule>(*rule)));
}

std::shared_ptr<const TimeZone> TimeZone::utc() {
  // One shared instance, built once on first call.
  static const auto zone = std::shared_ptr<const TimeZone>(new TimeZone("UTC", {}, {}, 0, nullptr));
  return zone;
}

int TimeZone::offsetAt(std::int64_t t) const {
  // At or after the last table entry the footer decides; with no footer, the last offset holds for
  // good (or the initial one for an empty table).
  if (times_.empty() || t >= times_.back()) {
    if (footer_) return footer_->offsetAt(t);
    return times_.empty() ? initialOffset_ : offsets_.back();
  }
  // upper_bound finds the first transition after t, and the one before it applies: with times
  // {100, 200}, t = 150 stops at 200 and returns offsets[0].
  const auto it = std::upper_bound(times_.begin(), times_.end(), t);
  if (it == times_.begin()) return initialOffset_;
  return offsets_[static_cast<std::size_t>(it - times_.begin() - 1)];
}

// Table shifts come first, then the footer's beyond the table's end, so the list stays ordered.
// add drops entries that leave the offset unchanged, so out holds only real offset changes.
int TimeZone::shiftsBetween(std::int64_t lo, std::int64_t hi, std::vector<Shift>& out) const {
  const int first = offsetAt(lo);
  int last = first;
  const auto add = [&](std::int64_t at, int offset) {
    if (offset == last) return;  // a change of name or of the daylight flag alone
    out.push_back({at, offset});
    last = offset;
  };
  auto it = std::upper_bound(times_.begin(), times_.end(), lo);
  for (; it != times_.end() && *it <= hi; ++it) add(*it, offsets_[static_cast<std::size_t>(it - times_.begin())]);
  if (footer_ && footer_->hasDst && (times_.empty() || hi >= times_.back())) {
    const std::int64_t from = times_.empty() ? lo : std::max(lo, times_.back());
    // A year of padding on each side covers local years that start or end on a different UTC day;
    // the sort interleaves starts and ends across years.
    const std::int64_t y0 = civilFromDays(floorDiv(from, kDay)).year - 1;
    const std::int64_t y1 = civilFromDays(floorDiv(hi, kDay)).year + 1;
    std::vector<Shift> rule;
    for (std::int64_t y = y0; y <= y1; ++y) {
      rule.push_back({footer_->startsAt(y), footer_->dstOffset});
      rule.push_back({footer_->endsAt(y), footer_->stdOffset});
    }
    std::sort(rule.begin(), rule.end(), [](const Shift& a, const Shift& b) { return a.at < b.at; });
    for (const auto& s : rule) {
      if (s.at > from && s.at <= hi) add(s.at, s.offset);
    }
  }
  return first;
}

std::int64_t TimeZone::utcFromLocal(std::int64_t local) const {
  // Every instant that can show this wall-clock time lies within a day of it.
  const std::int64_t lo = local - kMaxOffset - kHour;
  const std::int64_t hi = local + kMaxOffset + kHour;
  // Reused per thread to spare an allocation on each call while leaving the const method callable
  // from several threads.
  thread_local std::vector<Shift> shifts;
  shifts.clear();
  const int first = shiftsBetween(lo, hi, shifts);
  if (shifts.empty()) return local - first;
  // Segment k runs from shift k-1 (or lo) to shift k (or hi) under its own offset; the first
  // segment that holds local - offset gives the earliest instant showing that time.
  int offset = first;
  for (std::size_t k = 0; k <= shifts.size(); ++k) {
    const std::int64_t begin = k == 0 ? lo : shifts[k - 1].at;
    // hi + 1 lets the last segment include hi itself.
    const std::int64_t end = k == shifts.size() ? hi + 1 : shifts[k].at;
    if (k > 0) offset = shifts[k - 1].offset;
    const std::int64_t u = local - offset;
    // In a repeated hour two segments match, and the earlier one wins. In a gap none does: with a
    // shift at S from +3600 to +7200, local S + 5400 gives S + 1800 before the shift and S - 1800
    // after it, so neither matches and the loop below applies.
    if (u >= begin && u < end) return u;
  }
  // Nobody's clock showed it: the time fell in a forward shift, and takes the offset before it.
  int before = first;
  for (const auto& s : shifts) {
    // A time in the gap from s.at + before to s.at + s.offset keeps the earlier offset: 02:30
    // becomes the instant shown afterwards as 03:30.
    if (local >= s.at + before && local < s.at + s.offset) return local - before;
    before = s.offset;
  }
  return local - first;
}

std::int64_t TimeZone::utcMsFromLocalMs(std::int64_t localMs) const {
  // floorDiv keeps the fraction non-negative: -1500 ms gives s = -2 and carries 500 ms.
  const std::int64_t s = floorDiv(localMs, 1000);
  return utcFromLocal(s) * 1000 + (localMs - s * 1000);
}

std::int64_t TimeZone::localMsFromUtcMs(std::int64_t utcMs) const {
  // The offset is looked up at the whole second containing the instant.
  return utcMs + static_cast<std::int64_t>(offsetAt(floorDiv(utcMs, 1000))) * 1000;
}

bool isZoneName(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  std::size_t partStart = 0;
  // Running to size inclusive checks the last part as well. An empty part rejects a leading,
  // trailing or doubled '/', and a leading '.' rejects "." and "..".
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/') {
      if (i == partStart || name[partStart] == '.') return false;
      partStart = i + 1;
      continue;
    }
    const char c = name[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '+' || c == '-';
    if (!ok) return false;
  }
  return true;
}

ZoneDatabase::ZoneDatabase(std::filesystem::path root, std::shared_ptr<const TimeZone> device)
    : root_(std::move(root)), device_(device ? std::move(device) : TimeZone::utc()) {}

ZoneDatabase ZoneDatabase::withDevice(std::shared_ptr<const TimeZone> device) const {
  ZoneDatabase copy(root_, std::move(device));
  // Copying the shared_ptr makes both databases share one cache and one mutex.
  copy.cache_ = cache_;
  return copy;
}

}  // namespace vd::platform
