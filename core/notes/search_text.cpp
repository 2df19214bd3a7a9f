#include "core/notes/search_text.h"

#include "core/util/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <bitset>
#include <memory>

namespace vd::notes {

namespace {

bool separatorByClass(char32_t cp) {
  if (cp == U'\n' || cp == U'\r') return true;
  const auto mask = U_MASK(u_charType(static_cast<UChar32>(cp)));
  return (mask & (U_GC_Z_MASK | U_GC_P_MASK)) != 0;
}

// Terms are cut on every character of every note, so the classes of the Basic Multilingual
// Plane are looked up once and kept as a bit table; rarer characters ask ICU each time.
const std::bitset<0x10000>& bmpSeparators() {
  static const auto table = [] {
    auto bits = std::make_unique<std::bitset<0x10000>>();
    for (char32_t cp = 0; cp < 0x10000; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;  // surrogates are never separators
      if (separatorByClass(cp)) bits->set(cp);
    }
    return bits;
  }();
  return *table;
}

}  // namespace

bool isTermSeparator(char32_t cp) {
  if (cp < 0x10000) return bmpSeparators().test(cp);
  return cp <= 0x10FFFF && separatorByClass(cp);
}

std::u16string utf16FromUtf8(std::string_view utf8) {
  std::u16string out;
  appendUtf16FromUtf8(utf8, out);
  return out;
}

void appendUtf16FromUtf8(std::string_view utf8, std::u16string& out) {
  out.reserve(out.size() + utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[pos]);
    if (b < 0x80) {
      out.push_back(b);
      ++pos;
      continue;
    }
    const char32_t cp = text::decodeUtf8(utf8, pos);
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
}

std::string utf8FromUtf16(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      const bool pair = cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF;
      if (pair) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
        ++i;
      } else {
        cp = 0xFFFD;
      }
    }
    text::appendUtf8(out, cp);
  }
  return out;
}

void appendLowerCase(std::u16string_view piece, std::u16string& out) {
  bool ascii = true;
  for (const char16_t u : piece) {
    if (u >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    for (const char16_t u : piece) out.push_back(u >= u'A' && u <= u'Z' ? static_cast<char16_t>(u + 32) : u);
    return;
  }
  // Full lower-casing can grow the text (U+0130 becomes two units); ask for the size first
  // when the first guess is too small.
  const std::size_t base = out.size();
  int32_t capacity = static_cast<int32_t>(piece.size()) + 8;
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.resize(base + static_cast<std::size_t>(capacity));
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        u_strToLower(reinterpret_cast<UChar*>(out.data() + base), capacity,
                     reinterpret_cast<const UChar*>(piece.data()), static_cast<int32_t>(piece.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      capacity = length;
      continue;
    }
    if (U_FAILURE(status)) break;
    out.resize(base + static_cast<std::size_t>(length));
    return;
  }
  out.resize(base);
  out.append(piece);  // cannot happen with a sized buffer; keep the text rather than lose it
}

std::string lowerCaseUtf8(std::string_view utf8) {
  std::u16string lower;
  appendLowerCase(utf16FromUtf8(utf8), lower);
  return utf8FromUtf16(lower);
}

std::vector<std::u16string> searchTerms(std::string_view utf8) {
  const std::u16string text = utf16FromUtf8(utf8);
  std::vector<std::u16string> terms;
  splitAtSeparators(text, [&](std::u16string_view piece) {
    if (piece.empty()) return;
    std::u16string term;
    appendLowerCase(piece, term);
    terms.push_back(std::move(term));
  });
  return terms;
}

}  // namespace vd::notes
