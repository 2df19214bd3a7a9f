/*
 * Tests how recovery codes are made, read back and turned into keys. Twenty bytes of entropy are
 * read as thirty-two five-bit symbols and printed as eight groups of four joined by dashes.
 * Normalisation maps what a person types (case, spacing, look-alike letters, Unicode spaces) back
 * to that grouped form, or refuses it. The key test ties both halves together: any accepted
 * spelling derives the same key as the grouped code does under the recovery label.
 */
#include "core/crypto/recovery_code.h"

#include "core/crypto/kdf.h"
#include "core/crypto/random.h"
#include "tests/core/crypto/crypto_test_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>

namespace vd::crypto {
namespace {

// Hex of exactly 40 digits fills the array; shorter input would leave the remaining bytes zero.
std::array<std::uint8_t, 20> entropyFromHex(std::string_view text) {
  const Bytes b = testing::hex(text);
  std::array<std::uint8_t, 20> out{};
  std::copy(b.begin(), b.end(), out.begin());
  return out;
}

// Twenty bytes are 160 bits, exactly 32 five-bit symbols, so no padding bits exist: all-zero bits
// give the first alphabet character in every place and all-one bits give the thirty-second, Z.
TEST(CryptoRecoveryCode, EntropyIsReadFiveBitsAtATimeMostSignificantFirst) {
  EXPECT_EQ(recoveryCodeFromEntropy(entropyFromHex(std::string(40, '0'))), "0000-0000-0000-0000-0000-0000-0000-0000");
  EXPECT_EQ(recoveryCodeFromEntropy(entropyFromHex(std::string(40, 'f'))), "ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ");
  // 00000 00001 00010 00011 ... : the first five bytes count 0..7 in 5-bit groups.
  EXPECT_EQ(recoveryCodeFromEntropy(entropyFromHex("00443214c7" + std::string(30, '0'))),
            "0123-4567-0000-0000-0000-0000-0000-0000");
  // The last character comes from the low 5 bits of the last byte.
  EXPECT_EQ(recoveryCodeFromEntropy(entropyFromHex(std::string(38, '0') + "1f")),
            "0000-0000-0000-0000-0000-0000-0000-000Z");
}

// Each code must be 39 characters (32 symbols plus 7 dashes) and already normal, so normalising a
// fresh code changes nothing; the set catches repeats, which should not occur across 200 codes
// drawn from 160 random bits.
TEST(CryptoRecoveryCode, NewCodesAreGroupedNormalAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string code = newRecoveryCode();
    ASSERT_EQ(code.size(), 39u);
    EXPECT_EQ(normalizeRecoveryCode(code), code);
    seen.insert(code);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(CryptoRecoveryCode, NormalisesWhatPeopleType) {
  // The grouped code spells the whole 32-character alphabet once, so each look-alike substitution
  // below is checked against the character it stands for.
  const std::string code = "0123-4567-89AB-CDEF-GHJK-MNPQ-RSTV-WXYZ";
  const std::string typed[] = {
      code,
      "0123456789abcdefghjkmnpqrstvwxyz",
      "0123 4567 89ab cdef ghjk mnpq rstv wxyz",
      "  O123-4567-89AB-CDEF-GHJK-MNPQ-RSTV-WXYZ\n",  // letter O for zero
      "o123-4567-89AB-CDEF-GHJK-MNPQ-RSTV-WXYZ",
      "0123-4567-89AB-CDEF-GHJK-MNPQ-RSTU-WXYZ",      // U for V
      "0I23-4567-89AB-CDEF-GHJK-MNPQ-RSTV-WXYZ",      // I for one
      "0l23-4567-89AB-CDEF-GHJK-MNPQ-RSTV-WXYZ",      // l for one
      "0\xc4\xb1" "23-4567-89AB-CDEF-GHJK-MNPQ-RSTV-WXYZ",  // dotless i upper-cases to I
      "0123\xc2\xa0" "4567\xe3\x80\x80" "89AB\t-CDEF--GHJK-MNPQ-RSTV-WXYZ",  // no-break and ideographic spaces
  };
  // Streaming t into the failure message shows which spelling failed.
  for (const auto& t : typed) EXPECT_EQ(normalizeRecoveryCode(t), code) << t;
}

// Wrong symbol counts, characters outside the alphabet, ill-formed UTF-8, full-width digits and
// empty input are all refused; a valid code behind two million spaces is refused too, so
// surrounding whitespace does not let arbitrarily long input through.
TEST(CryptoRecoveryCode, WhatIsNotACode) {
  const std::string notCodes[] = {
      "0123-4567-89AB-CDEF-GHJK-MNPQ-RSTV-WXY",    // 31 characters
      "0123-4567-89AB-CDEF-GHJK-MNPQ-RSTV-WXYZ0",  // 33
      "0123-4567-89AB-CDEF-GHJK-MNPQ-RSTV-WXY!",
      "0123-4567-89AB-CDEF-GHJK-MNPQ-RSTV-WXY\xc3\xa9",
      "0123-4567-89AB-CDEF-GHJK-MNPQ-RSTV-WXY\xff",  // ill-formed UTF-8
      "\xef\xbc\x90" "123-4567-89AB-CDEF-GHJK-MNPQ-RSTV-WXYZ",  // full-width digit zero
      "",
      std::string(2'000'000, ' ') + "0123456789ABCDEFGHJKMNPQRSTVWXYZ",
  };
  // Only the first 50 characters are printed, which keeps the two-million-space case readable.
  for (const auto& t : notCodes) EXPECT_FALSE(normalizeRecoveryCode(t).has_value()) << t.substr(0, 50);
}

TEST(CryptoRecoveryCode, KeyComesFromTheGroupedFormWhateverWasTyped) {
  const Bytes salt = randomBytes(16);
  const std::string code = newRecoveryCode();
  std::string sloppy;
  // The sloppy form swaps dashes for spaces and lower-cases letters; tolower leaves the digits
  // unchanged.
  for (char c : code) sloppy += c == '-' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const AesKey fromGrouped = recoveryKey(code, salt).value();
  EXPECT_TRUE(testing::sameKey(fromGrouped, recoveryKey(sloppy, salt).value()));
  // The key equals labelKey over the bytes of the grouped code with the same salt and the label
  // vn-recovery-kek-v1, so recoveryKey normalises first and derives the key from the grouped text.
  EXPECT_TRUE(testing::sameKey(fromGrouped, labelKey(asBytes(code), salt, "vn-recovery-kek-v1").value()));

  // Text that does not normalise fails with the message bad recovery code instead of deriving a
  // key.
  auto bad = recoveryKey("not a code", salt);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "bad recovery code");
}

}  // namespace
}  // namespace vd::crypto
