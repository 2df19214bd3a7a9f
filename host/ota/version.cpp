/*
 * Validates and orders three-part dotted version strings. splitDots cuts on every dot, keeping
 * empty pieces, so "1..2" gives three parts and "" gives one empty part. parsePart accepts only
 * plain digit runs that fit 64 bits. validVersion is strict, while semverLess treats anything
 * unreadable as 0.
 */
#include "host/ota/version.h"

#include <charconv>
#include <cstdint>
#include <vector>

namespace vd::ota {
namespace {

std::vector<std::string_view> splitDots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// The whole part as a non-negative number, or nothing.
bool parsePart(std::string_view part, std::int64_t& out) {
  if (part.empty()) return false;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
  }
  // Digits only, so no sign is accepted; from_chars still fails on overflow, so a twenty-digit
  // part is refused.
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
  return ec == std::errc() && end == part.data() + part.size();
}

std::int64_t partOrZero(const std::vector<std::string_view>& parts, std::size_t index) {
  std::int64_t value = 0;
  if (index < parts.size() && parsePart(parts[index], value)) return value;
  return 0;
}

}  // namespace

bool validVersion(std::string_view version) {
  auto parts = splitDots(version);
  if (parts.size() != 3) return false;
  for (auto part : parts) {
    std::int64_t value = 0;
    if (!parsePart(part, value)) return false;
    // "0" passes but "01" does not, so "01.2.3" is invalid.
    if (part.size() > 1 && part.front() == '0') return false;
  }
  return true;
}

bool semverLess(std::string_view a, std::string_view b) {
  auto pa = splitDots(a);
  auto pb = splitDots(b);
  for (std::size_t i = 0; i < 3; ++i) {
    std::int64_t x = partOrZero(pa, i);
    std::int64_t y = partOrZero(pb, i);
    if (x != y) return x < y;
  }
  return false;
}

}  // namespace vd::ota
