// Where zones come from on Linux: the tz database folder and the device zone as the C library
// picks it.
#include "core/platform/time_zone.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace vd::platform {
namespace {

// Zone files are a few kilobytes; anything this large is not one.
constexpr off_t kMaxZoneFileBytes = 1 << 20;

std::optional<std::string> readZoneFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxZoneFileBytes) {
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got == bytes.size()) out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

std::shared_ptr<const TimeZone> loadFile(const std::filesystem::path& path, std::string name) {
  const auto bytes = readZoneFile(path);
  if (!bytes) return nullptr;
  auto zone = TimeZone::fromTzif(*bytes, std::move(name));
  return zone.ok() ? *zone : nullptr;
}

// "Europe/Berlin" for /etc/localtime -> /usr/share/zoneinfo/Europe/Berlin; the path otherwise.
std::string nameOfLink(const std::filesystem::path& link) {
  std::error_code ec;
  const std::string target = std::filesystem::read_symlink(link, ec).string();
  if (ec) return link.string();
  const std::size_t at = target.find("zoneinfo/");
  return at == std::string::npos ? target : target.substr(at + 9);
}

}  // namespace

std::shared_ptr<const TimeZone> ZoneDatabase::find(std::string_view name) const {
  if (!isZoneName(name)) return nullptr;
  const std::string key(name);
  {
    const std::lock_guard lock(cache_->mu);
    const auto it = cache_->zones.find(key);
    if (it != cache_->zones.end()) return it->second;
  }
  auto zone = loadFile(root_ / key, key);
  const std::lock_guard lock(cache_->mu);
  // Misses are remembered too (a calendar file may name one unknown zone thousands of times),
  // but only so many: names come from outside.
  if (zone || cache_->zones.size() < 4096) cache_->zones.emplace(key, zone);
  return zone;
}

std::shared_ptr<const TimeZone> deviceZoneFor(const std::optional<std::string>& tz, const std::filesystem::path& root,
                                              const std::filesystem::path& localtime) {
  if (!tz) {
    auto zone = loadFile(localtime, nameOfLink(localtime));
    return zone ? zone : TimeZone::utc();
  }
  std::string_view value = *tz;
  if (value.empty()) return TimeZone::utc();
  if (value.front() == ':') value.remove_prefix(1);
  if (!value.empty() && value.front() == '/') {
    auto zone = loadFile(std::filesystem::path(value), std::string(value));
    return zone ? zone : TimeZone::utc();
  }
  if (isZoneName(value)) {
    if (auto zone = loadFile(root / std::string(value), std::string(value))) return zone;
  }
  auto rule = TimeZone::fromPosix(value, std::string(value));
  return rule.ok() ? *rule : TimeZone::utc();
}

const ZoneDatabase& ZoneDatabase::system() {
  static const ZoneDatabase database = [] {
    const char* tz = std::getenv("TZ");
    return ZoneDatabase(kSystemRoot, deviceZoneFor(tz ? std::optional<std::string>(tz) : std::nullopt, kSystemRoot,
                                                   "/etc/localtime"));
  }();
  return database;
}

}  // namespace vd::platform
