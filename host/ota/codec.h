#pragma once
// Strict text codecs for signed manifests: anything that is not exactly the expected form is
// refused rather than repaired.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd::ota {

using Bytes = std::vector<std::uint8_t>;

// Removes ASCII white space at both ends.
std::string_view trimSpace(std::string_view text);
std::string toLowerAscii(std::string_view text);

// Hexadecimal of either case; nothing for an odd length or any other character.
std::optional<Bytes> decodeHex(std::string_view text);
std::string encodeHex(const std::uint8_t* data, std::size_t size);

// Standard base64 with padding (RFC 4648 section 4); nothing for any other text.
std::optional<Bytes> decodeBase64(std::string_view text);
std::string encodeBase64(const std::uint8_t* data, std::size_t size);

}  // namespace vd::ota
