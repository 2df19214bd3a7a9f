/*
 * Checks isEnvelopeV1 and isEnvelopeV2 against parsed JSON. V1 needs an object with enc
 * numerically 1 (1.0 counts) and a string ct. V2 needs enc 2, a string ct and a whole-number kv,
 * where zero and negatives pass but 1.5 or "3" do not. Arrays, strings, null and non-number enc
 * values match neither.
 */
#include "core/crypto/envelope.h"

#include <gtest/gtest.h>

namespace vd::crypto {
namespace {

TEST(CryptoEnvelope, ShapeTests) {
  struct Case {
    const char* text;
    bool v1;
    bool v2;
  };
  const Case cases[] = {
      {R"({"enc":1,"v":1,"kid":"note","iv":"x","ct":"y"})", true, false},
      {R"({"enc":1.0,"ct":""})", true, false},
      {R"({"enc":2,"v":1,"kv":3,"iv":"x","ct":"y"})", false, true},
      {R"({"enc":2,"kv":3.0,"ct":"y"})", false, true},
      {R"({"enc":2,"kv":0,"ct":"y"})", false, true},
      {R"({"enc":2,"kv":-1,"ct":"y"})", false, true},
      {R"({"enc":2,"kv":1.5,"ct":"y"})", false, false},
      {R"({"enc":2,"kv":"3","ct":"y"})", false, false},
      {R"({"enc":2,"ct":"y"})", false, false},
      {R"({"enc":"1","ct":"y"})", false, false},
      {R"({"enc":true,"ct":"y"})", false, false},
      {R"({"enc":1,"ct":5})", false, false},
      {R"({"enc":1})", false, false},
      {R"([{"enc":1,"ct":"y"}])", false, false},
      {R"({"type":"doc","content":[]})", false, false},
      {R"("e2e2.1.AAAA")", false, false},
      {"null", false, false},
  };
  for (const auto& c : cases) {
    // Parsing keeps integer and float numbers distinct, so the 1.0 and 3.0 cases test numeric
    // equality rather than type.
    const json value = json::parse(c.text);
    EXPECT_EQ(isEnvelopeV1(value), c.v1) << c.text;
    EXPECT_EQ(isEnvelopeV2(value), c.v2) << c.text;
  }
}

}  // namespace
}  // namespace vd::crypto
