#pragma once
// Helpers shared by the crypto tests: hex, vector files, and PKCS#8 wrappers for raw scalars.
#include "core/crypto/bytes.h"
#include "core/crypto/ecdh.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vd::crypto::testing {

inline Bytes hex(std::string_view text) {
  if (text.size() % 2 != 0) throw std::invalid_argument("odd hex length");
  Bytes out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

inline std::string dataPath(const std::string& name) {
  return std::string(VERDALIS_SOURCE_DIR) + "/tests/core/crypto/data/" + name;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline nlohmann::json loadJson(const std::string& name) { return nlohmann::json::parse(readFile(dataPath(name))); }

// Wycheproof and RFC vectors give private keys as raw scalars; the program exchanges them as
// PKCS#8, so the tests wrap them the way the web platform exports them (without the optional
// public key, which importers recompute).
inline SecretBytes pkcs8FromScalar(Curve curve, ByteView scalar) {
  Bytes fixed(32, 0);
  // P-256 scalars may come with a leading zero byte or shorter than 32 bytes.
  std::size_t skip = 0;
  while (scalar.size() - skip > 32 && scalar[skip] == 0) ++skip;
  const ByteView s = scalar.subspan(skip);
  if (s.size() > 32) throw std::invalid_argument("scalar too long");
  std::copy(s.begin(), s.end(), fixed.end() - static_cast<std::ptrdiff_t>(s.size()));
  const Bytes prefix = curve == Curve::P256
                           ? hex("3041020100301306072a8648ce3d020106082a8648ce3d030107042730250201010420")
                           : hex("302e020100300506032b656e04220420");
  return SecretBytes(concatBytes({prefix, fixed}));
}

}  // namespace vd::crypto::testing

#include "core/crypto/aes_gcm.h"

namespace vd::crypto::testing {

// Keys cannot be read back; two keys are the same when what one seals the other opens.
inline bool sameKey(const AesKey& a, const AesKey& b) {
  const Bytes iv(kIvSize, 7);
  const Bytes sealed = gcmSeal(a, iv, {}, asBytes("probe")).value();
  return gcmOpen(b, iv, {}, sealed).ok();
}

inline AesKey keyFromHex(std::string_view hexText) { return AesKey::fromBytes(hex(hexText)).value(); }

}  // namespace vd::crypto::testing
