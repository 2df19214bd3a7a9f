/*
 * Base64, base64url and hex text encodings. Encoding packs three bytes into a 24-bit number and
 * emits four 6-bit digits, with a shorter tail for one or two leftover bytes. Standard output is
 * padded and url output is not. Both decoders go through forgivingDecode over the standard
 * alphabet. Url text is first rewritten to standard characters and padded, and the scratch copies
 * are wiped afterwards.
 */
#include "core/crypto/encoding.h"

#include "core/crypto/crypto_error.h"

#include <array>

namespace vd::crypto {
namespace {

constexpr char kStandardAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The two bytes 0x4D 0x61 give n = 0x4D6100, which yields the digits 19, 22 and 4, so "TWE", with
// "=" when padding. The reserve is the padded length.
std::string encodeWith(ByteView bytes, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

// Built at compile time. Every byte outside the standard alphabet maps to -1, so '-', '_' and any
// '=' left after stripping fail decoding.
constexpr std::array<std::int8_t, 256> standardValues() {
  std::array<std::int8_t, 256> v{};
  for (auto& x : v) x = -1;
  for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kStandardAlphabet[i])] = static_cast<std::int8_t>(i);
  return v;
}
constexpr auto kValues = standardValues();

bool isAsciiWhitespace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// The web platform's forgiving base64 decode (the algorithm behind atob): ASCII whitespace is
// ignored, one or two "=" may end a text whose length is a multiple of four, leftover bits
// after the last full byte are dropped.
template <typename Out>
Result<Out> forgivingDecode(std::string_view input) {
  std::string data;
  data.reserve(input.size());
  for (char c : input) {
    if (!isAsciiWhitespace(c)) data += c;
  }
  // Padding is stripped only from lengths that are multiples of four: "QQ==" becomes "QQ", while
  // "QQ=" keeps its '=' and then fails the alphabet check.
  if (data.size() % 4 == 0) {
    if (!data.empty() && data.back() == '=') data.pop_back();
    if (!data.empty() && data.back() == '=') data.pop_back();
  }
  // A single leftover digit carries only 6 bits, not enough for a byte.
  if (data.size() % 4 == 1) return invalidInput("not base64 text");
  for (char c : data) {
    if (kValues[static_cast<unsigned char>(c)] < 0) return invalidInput("not base64 text");
  }
  const std::size_t full = data.size() / 4;
  const std::size_t rest = data.size() % 4;
  // Six digits give full 1 and rest 2, so 3 + 1 = 4 bytes.
  Out out(full * 3 + (rest == 0 ? 0 : rest - 1));
  std::uint8_t* w = out.data();
  auto value = [&](std::size_t i) { return static_cast<std::uint32_t>(kValues[static_cast<unsigned char>(data[i])]); };
  std::size_t i = 0;
  for (; i + 4 <= data.size(); i += 4) {
    const std::uint32_t n = (value(i) << 18) | (value(i + 1) << 12) | (value(i + 2) << 6) | value(i + 3);
    *w++ = static_cast<std::uint8_t>(n >> 16);
    *w++ = static_cast<std::uint8_t>(n >> 8);
    *w++ = static_cast<std::uint8_t>(n);
  }
  // Leftover low bits are dropped: "QR" and "QQ" both decode to 0x41.
  if (rest >= 2) {
    std::uint32_t n = (value(i) << 18) | (value(i + 1) << 12);
    if (rest == 3) n |= value(i + 2) << 6;
    *w++ = static_cast<std::uint8_t>(n >> 16);
    if (rest == 3) *w++ = static_cast<std::uint8_t>(n >> 8);
  }
  // The scratch text may hold key material, so it is wiped before it is freed.
  wipeMemory(data.data(), data.size());
  return out;
}

// Key text back to standard base64, padded to a multiple of four, as the other devices decode it.
std::string fromUrlAlphabet(std::string_view text) {
  // "QQ" becomes "QQ==", which forgivingDecode strips again. '+' and '/' already in the input pass
  // through unchanged, so they are accepted too.
  std::string s(text);
  for (char& c : s) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
  }
  while (s.size() % 4 != 0) s += '=';
  return s;
}

template <typename Out>
Result<Out> urlDecode(std::string_view text) {
  std::string standard = fromUrlAlphabet(text);
  auto out = forgivingDecode<Out>(standard);
  wipeMemory(standard.data(), standard.size());
  return out;
}

}  // namespace

// Url output carries no padding, while standard output is padded to a multiple of four.
std::string b64urlEncode(ByteView bytes) { return encodeWith(bytes, kUrlAlphabet, false); }
Result<Bytes> b64urlDecode(std::string_view text) { return urlDecode<Bytes>(text); }
Result<SecretBytes> b64urlDecodeSecret(std::string_view text) { return urlDecode<SecretBytes>(text); }

std::string base64Encode(ByteView bytes) { return encodeWith(bytes, kStandardAlphabet, true); }
Result<Bytes> base64Decode(std::string_view text) { return forgivingDecode<Bytes>(text); }

// Lowercase, high nibble first: 0xA5 becomes "a5".
std::string hexEncode(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace vd::crypto
