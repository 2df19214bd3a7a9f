/*
 * Checks the PKCE helpers: that codeChallenge matches a fixed known vector, that newCodeVerifier
 * gives 43-character verifiers that are distinct, valid and map to 43-character challenges, and
 * that isValidCodeVerifier holds to the length and alphabet rules. The challenge length follows
 * from SHA-256: 32 bytes in unpadded base64url take ceil(32 × 4 / 3) = 43 characters.
 */
#include "core/auth/pkce.h"

#include <gtest/gtest.h>

#include <set>

namespace vd::auth {
namespace {

TEST(Pkce, ChallengeIsUnpaddedBase64urlOfSha256) {
  // Worked out independently (Python's hashlib and base64.urlsafe_b64encode, "=" stripped).
  EXPECT_EQ(codeChallenge("dBjftJeZ4CVP-mJ92K9qyZ6j7Q6iuE7j3iPqDWrKFwm"), "gLELaGTklT2O97-Fb97c7N7F49G8Dl94woSgB1ZajB4");
}

TEST(Pkce, VerifiersAreFreshValidAndUnpadded) {
  // All 50 verifiers go into a set, so a set of 50 at the end means no verifier repeated.
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string v = newCodeVerifier();
    EXPECT_EQ(v.size(), 43u);
    EXPECT_TRUE(isValidCodeVerifier(v)) << v;
    EXPECT_EQ(codeChallenge(v).size(), 43u);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(Pkce, VerifierForm) {
  struct Case {
    std::string verifier;
    bool valid;
  };
  // Valid verifiers are 43 to 128 characters from letters, digits and "-._~". The failing cases
  // sit one past each length bound, or swap the last character for padding, a base64 "+" or "/", a
  // space, or a lone non-ASCII byte.
  const std::vector<Case> cases = {
      {std::string(43, 'a'), true},
      {std::string(128, 'Z'), true},
      {"abc-._~" + std::string(36, '0'), true},
      {std::string(42, 'a'), false},
      {std::string(129, 'a'), false},
      {std::string(42, 'a') + "=", false},
      {std::string(42, 'a') + "+", false},
      {std::string(42, 'a') + "/", false},
      {std::string(42, 'a') + " ", false},
      {std::string(42, 'a') + "\xc3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isValidCodeVerifier(c.verifier), c.valid) << c.verifier;
}

}  // namespace
}  // namespace vd::auth
