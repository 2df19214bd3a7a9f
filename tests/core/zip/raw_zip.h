#pragma once
// Archives written byte by byte, for the ones no honest writer makes: sizes that lie, central
// entries that share one member's data, end records that claim more entries than exist.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vd::zip::test {

inline std::uint32_t crc32(const std::string& data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char c : data) crc = table[(crc ^ c) & 0xffu] ^ (crc >> 8);
  return ~crc;
}

inline void put(std::string& out, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

struct RawMember {
  std::string name;
  std::string data;  // stored as is (no compression)
  std::int64_t declaredSize = -1;  // the size the headers claim; -1: the true size
};

// A stored-only archive. `centralCopies` repeats each central entry that many times under
// names "<name>", "<name>.1", ..., all pointing at the same local data (the overlapping-entries
// bomb). `claimedEntries` overrides
// the end record's count (0: the true one; above 65,535 a ZIP64 end record carries it).
inline std::string rawZip(const std::vector<RawMember>& members, int centralCopies = 1,
                          std::uint64_t claimedEntries = 0) {
  std::string out;
  std::string central;
  std::uint64_t entries = 0;
  for (const RawMember& m : members) {
    const std::uint32_t crc = crc32(m.data);
    const std::uint64_t size = m.declaredSize < 0 ? m.data.size() : static_cast<std::uint64_t>(m.declaredSize);
    const std::uint64_t offset = out.size();
    put(out, 0x04034b50, 4);
    put(out, 20, 2);
    put(out, 0, 2);
    put(out, 0, 2);  // stored
    put(out, 0, 4);  // time, date
    put(out, crc, 4);
    put(out, size, 4);
    put(out, size, 4);
    put(out, m.name.size(), 2);
    put(out, 0, 2);
    out += m.name;
    out += m.data;
    for (int copy = 0; copy < centralCopies; ++copy) {
      const std::string name = copy == 0 ? m.name : m.name + "." + std::to_string(copy);
      put(central, 0x02014b50, 4);
      put(central, 20, 2);
      put(central, 20, 2);
      put(central, 0, 2);
      put(central, 0, 2);
      put(central, 0, 4);
      put(central, crc, 4);
      put(central, size, 4);
      put(central, size, 4);
      put(central, name.size(), 2);
      put(central, 0, 2);
      put(central, 0, 2);
      put(central, 0, 2);
      put(central, 0, 2);
      put(central, 0, 4);
      put(central, offset, 4);
      central += name;
      ++entries;
    }
  }
  const std::uint64_t centralAt = out.size();
  out += central;
  const std::uint64_t count = claimedEntries != 0 ? claimedEntries : entries;
  if (count > 0xffff) {
    const std::uint64_t recordAt = out.size();
    put(out, 0x06064b50, 4);
    put(out, 44, 8);
    put(out, 45, 2);
    put(out, 45, 2);
    put(out, 0, 4);
    put(out, 0, 4);
    put(out, count, 8);
    put(out, count, 8);
    put(out, central.size(), 8);
    put(out, centralAt, 8);
    put(out, 0x07064b50, 4);
    put(out, 0, 4);
    put(out, recordAt, 8);
    put(out, 1, 4);
  }
  put(out, 0x06054b50, 4);
  put(out, 0, 2);
  put(out, 0, 2);
  put(out, count > 0xffff ? 0xffff : count, 2);
  put(out, count > 0xffff ? 0xffff : count, 2);
  put(out, central.size(), 4);
  put(out, centralAt, 4);
  put(out, 0, 2);
  return out;
}

// Rewrites every uncompressed-size field of an archive to `size`.
inline std::string withUncompressedSize(std::string archive, std::uint32_t size) {
  auto patch = [&](std::uint32_t signature, std::size_t fieldAt) {
    std::string sig;
    put(sig, signature, 4);
    for (std::size_t at = archive.find(sig); at != std::string::npos; at = archive.find(sig, at + 4)) {
      std::string field;
      put(field, size, 4);
      archive.replace(at + fieldAt, 4, field);
    }
  };
  patch(0x04034b50, 22);
  patch(0x02014b50, 24);
  return archive;
}

}  // namespace vd::zip::test
