/*
 * Builds an in-memory HTTP response for one file on disk. serveStaticFile opens and stats the file
 * and lets checkPreconditions answer 304 or 412 from the modification second. It then takes the
 * given content type or sniffs one from the first 512 bytes, narrows the body to at most one byte
 * range, and reads it with pread. httpDate and parseHttpDate convert between seconds and the fixed
 * date form used by Last-Modified and the conditional headers.
 */
#include "host/ota/static_file.h"

#include "host/ota/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>

namespace vd::ota {
namespace {

constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The whole text must be digits: "", "12a", "+3" and "-3" fail, and from_chars also fails on
// overflow.
bool parseNumber(std::string_view text, std::int64_t& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out >= 0;
}

struct ByteRange {
  std::int64_t start = 0;
  std::int64_t length = 0;
};

enum class RangeAnswer { Whole, Part, Unsatisfiable };

// One "bytes=" range. Several ranges, or a header we cannot read, are ignored and the whole
// file is sent, as a server may always do.
RangeAnswer parseRange(std::string_view header, std::int64_t size, ByteRange& out) {
  header = trim(header);
  if (!startsWithIgnoringCase(header, "bytes=")) return RangeAnswer::Whole;
  std::string_view spec = trim(header.substr(6));
  if (spec.find(',') != std::string_view::npos) return RangeAnswer::Whole;
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return RangeAnswer::Whole;
  const std::string_view first = trim(spec.substr(0, dash));
  const std::string_view last = trim(spec.substr(dash + 1));
  std::int64_t a = 0;
  std::int64_t b = 0;
  // For "bytes=-500" on a 1000-byte file, start is 500 and length 500; asking for more than the
  // file returns the whole file as a part.
  if (first.empty()) {  // the last b bytes
    if (!parseNumber(last, b)) return RangeAnswer::Whole;
    if (b == 0 || size == 0) return RangeAnswer::Unsatisfiable;
    out.length = std::min(b, size);
    out.start = size - out.length;
    return RangeAnswer::Part;
  }
  if (!parseNumber(first, a)) return RangeAnswer::Whole;
  // A start at or past the end overlaps nothing; on an empty file every range with a start lands
  // here.
  if (a >= size) return RangeAnswer::Unsatisfiable;
  if (last.empty()) {
    b = size - 1;
  } else if (!parseNumber(last, b) || b < a) {
    return RangeAnswer::Whole;
  }
  out.start = a;
  out.length = std::min(b, size - 1) - a + 1;
  return RangeAnswer::Part;
}

HttpResponse plain(int status, std::string text) {
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.body = std::move(text);
  return r;
}

// Fills out with exactly length bytes from offset, retrying after a signal and looping over short
// reads; end of file or an error returns false.
bool readAt(int fd, std::int64_t offset, std::int64_t length, std::string& out) {
  out.resize(static_cast<std::size_t>(length));
  std::int64_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd, out.data() + done, static_cast<std::size_t>(length - done), offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

// Whether the preconditions let the request through; otherwise the answer to send.
std::optional<HttpResponse> checkPreconditions(const HttpRequest& request, std::int64_t modified,
                                               const std::string& lastModified) {
  // Files carry no entity tag here: only "*" matches one.
  if (auto ifMatch = findHeader(request.headers, "If-Match")) {
    if (trim(*ifMatch) != "*") return plain(412, "precondition failed");
  } else if (auto since = findHeader(request.headers, "If-Unmodified-Since")) {
    // If-Unmodified-Since counts only when If-Match is absent, and an unreadable date lets the
    // request through.
    if (auto t = parseHttpDate(*since); t && modified > *t) return plain(412, "precondition failed");
  }
  const bool readOnly = request.method == "GET" || request.method == "HEAD";
  bool notModified = false;
  // If-None-Match "*" matches any existing file. If-Modified-Since is read only for GET and HEAD,
  // and only without If-None-Match. A match answers 304 for GET and HEAD and 412 for other
  // methods.
  if (auto ifNoneMatch = findHeader(request.headers, "If-None-Match")) {
    notModified = trim(*ifNoneMatch) == "*";
  } else if (auto since = findHeader(request.headers, "If-Modified-Since"); since && readOnly) {
    auto t = parseHttpDate(*since);
    // Whole seconds are compared: a file modified at second 1000 with a date of 1000 counts as not
    // modified.
    notModified = t && modified <= *t;
  }
  if (!notModified) return std::nullopt;
  if (!readOnly) return plain(412, "precondition failed");
  HttpResponse r;
  r.status = 304;
  r.headers.emplace_back("Last-Modified", lastModified);
  return r;
}

}  // namespace

std::optional<std::string> findHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const { return findHeader(headers, name); }

std::string httpDate(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[static_cast<std::size_t>(tm.tm_wday)],
                tm.tm_mday, kMonths[static_cast<std::size_t>(tm.tm_mon)], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buffer;
}

std::optional<std::int64_t> parseHttpDate(std::string_view text) {
  // IMF-fixdate only: "Sun, 06 Nov 1994 08:49:37 GMT". Anything else is treated as absent.
  text = trim(text);
  // The separators must sit at the fixed positions of the 29-character form; the weekday name is
  // not checked against the date.
  if (text.size() != 29 || text[3] != ',' || text[4] != ' ' || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
    return std::nullopt;
  }
  auto number = [&](std::size_t at, std::size_t len, int& out) {
    std::int64_t v = 0;
    if (!parseNumber(text.substr(at, len), v)) return false;
    out = static_cast<int>(v);
    return true;
  };
  std::tm tm{};
  int month = -1;
  for (std::size_t m = 0; m < kMonths.size(); ++m) {
    if (text.substr(8, 3) == kMonths[m]) month = static_cast<int>(m);
  }
  int year = 0;
  if (month < 0 || !number(5, 2, tm.tm_mday) || !number(12, 4, year) || !number(17, 2, tm.tm_hour) ||
      !number(20, 2, tm.tm_min) || !number(23, 2, tm.tm_sec)) {
    return std::nullopt;
  }
  // Second 60 is allowed for a leap second; timegm normalises combinations such as 31 February
  // into the following month.
  if (tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60) return std::nullopt;
  tm.tm_mon = month;
  tm.tm_year = year - 1900;
  return static_cast<std::int64_t>(::timegm(&tm));
}

std::string sniffContentType(std::string_view head) {
  // HTML tags are tested after leading whitespace and need a space or '>' after them, so "<p>"
  // matches and "<pre>" does not; the other signatures must sit at the very first byte.
  head = head.substr(0, 512);
  std::string_view text = head;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                           text.front() == '\r' || text.front() == '\f')) {
    text.remove_prefix(1);
  }
  static constexpr std::array<std::string_view, 17> kHtml = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
      "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};
  for (auto tag : kHtml) {
    if (startsWithIgnoringCase(text, tag) && text.size() > tag.size() &&
        (text[tag.size()] == ' ' || text[tag.size()] == '>')) {
      return "text/html; charset=utf-8";
    }
  }
  if (text.starts_with("<?xml")) return "text/xml; charset=utf-8";
  struct Magic {
    std::string_view prefix;
    const char* type;
  };
  static constexpr std::array<Magic, 9> kMagic = {{
      {"%PDF-", "application/pdf"},
      {std::string_view("\x89PNG\r\n\x1a\n", 8), "image/png"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {std::string_view("\0asm", 4), "application/wasm"},
      {"wOF2", "font/woff2"},
      {"wOFF", "font/woff"},
      {"\xEF\xBB\xBF", "text/plain; charset=utf-8"},
  }};
  for (const auto& m : kMagic) {
    if (head.starts_with(m.prefix)) return m.type;
  }
  if (head.size() >= 14 && head.starts_with("RIFF") && head.substr(8, 6) == "WEBPVP") return "image/webp";
  // Without a signature, any of the listed control bytes marks the data binary; tab, newline, form
  // feed, carriage return and escape do not count.
  for (unsigned char c : head) {
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F)) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

HttpResponse serveStaticFile(const HttpRequest& request, const std::filesystem::path& file,
                             const std::string& contentType) {
  constexpr std::string_view kIndex = "/index.html";
  // The client resolves "./" to the containing folder, so "/app/index.html" goes to "/app/"; this
  // happens before any file is opened.
  if (request.path.size() >= kIndex.size() && request.path.ends_with(kIndex)) {
    HttpResponse r;
    r.status = 301;
    r.headers.emplace_back("Location", "./");
    return r;
  }
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  // A missing file, an unopenable one and a directory all answer 404.
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return plain(404, "404 page not found");
  const std::int64_t size = st.st_size;
  const std::int64_t modified = st.st_mtim.tv_sec;
  const std::string lastModified = httpDate(modified);
  if (auto stop = checkPreconditions(request, modified, lastModified)) return *stop;

  std::string type = contentType;
  if (type.empty()) {
    std::string head;
    // If the first bytes cannot be read, sniffing sees no data and falls back to plain text.
    type = sniffContentType(readAt(fd.get(), 0, std::min<std::int64_t>(size, 512), head) ? head : std::string());
  }

  ByteRange range{0, size};
  RangeAnswer answer = RangeAnswer::Whole;
  if (auto header = findHeader(request.headers, "Range")) {
    auto ifRange = findHeader(request.headers, "If-Range");
    // If-Range counts only as a date equal to the file's modification second; any other value
    // makes the response the whole file.
    if (!ifRange || parseHttpDate(*ifRange) == modified) answer = parseRange(*header, size, range);
  }
  HttpResponse r;
  r.headers.emplace_back("Accept-Ranges", "bytes");
  r.headers.emplace_back("Last-Modified", lastModified);
  if (answer == RangeAnswer::Unsatisfiable) {
    // The 416 answer starts from a fresh response and names the total size in Content-Range.
    r = plain(416, "invalid range: failed to overlap");
    r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return r;
  }
  r.headers.emplace_back("Content-Type", type);
  if (answer == RangeAnswer::Part) {
    r.status = 206;
    r.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.start) + "-" +
                                                std::to_string(range.start + range.length - 1) + "/" +
                                                std::to_string(size));
  }
  // This is the part's length for 206 and the file size for 200; HEAD keeps every header but reads
  // no body.
  r.headers.emplace_back("Content-Length", std::to_string(range.length));
  if (request.method != "HEAD" && !readAt(fd.get(), range.start, range.length, r.body)) {
    return plain(500, "cannot read file");
  }
  return r;
}

}  // namespace vd::ota
