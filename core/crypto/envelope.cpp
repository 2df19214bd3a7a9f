/*
 * Classifies a parsed JSON value as a version 1 or version 2 sealed envelope by its fields alone,
 * without opening anything. Both tests share hasEnvelopeShape, which compares enc as a number so
 * that 2 and 2.0 both match. Version 2 also requires kv to be an integer.
 */
#include "core/crypto/envelope.h"

#include <cmath>

namespace vd::crypto {
namespace {

// Numbers compare as JavaScript numbers do: 2 and 2.0 are the same value.
bool numberEquals(const json& v, double expected) { return v.is_number() && v.get<double>() == expected; }

bool hasEnvelopeShape(const json& value, double version) {
  if (!value.is_object()) return false;
  const auto enc = value.find("enc");
  const auto ct = value.find("ct");
  return enc != value.end() && numberEquals(*enc, version) && ct != value.end() && ct->is_string();
}

bool isInteger(const json& v) {
  if (v.is_number_integer()) return true;
  if (!v.is_number_float()) return false;
  const double d = v.get<double>();
  // A float such as 4.0 counts as an integer. 4.5 fails because trunc changes it, and infinity and
  // NaN fail the isfinite test.
  return std::isfinite(d) && std::trunc(d) == d;
}

}  // namespace

bool isEnvelopeV1(const json& value) { return hasEnvelopeShape(value, 1); }

bool isEnvelopeV2(const json& value) {
  if (!hasEnvelopeShape(value, 2)) return false;
  const auto kv = value.find("kv");
  return kv != value.end() && isInteger(*kv);
}

}  // namespace vd::crypto
