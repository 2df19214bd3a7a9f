#pragma once
// How search sees text. Notes and queries are cut into terms at runs of line breaks, spaces of
// any kind and punctuation (Unicode classes Z and P, plus CR and LF), and each term is
// lower-cased with the full, locale-independent Unicode mapping. Terms are kept as UTF-16
// because every length that scoring uses (prefix distance, edit distance, fuzzy budget) counts
// UTF-16 code units, as the page's own string functions do.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vd::notes {

// UTF-8 to UTF-16 and back. Invalid UTF-8 bytes become U+FFFD; an unpaired surrogate in UTF-16
// becomes U+FFFD in UTF-8.
std::u16string utf16FromUtf8(std::string_view utf8);
void appendUtf16FromUtf8(std::string_view utf8, std::u16string& out);
std::string utf8FromUtf16(std::u16string_view utf16);

// True for CR, LF and every code point of the Unicode classes Z and P.
bool isTermSeparator(char32_t cp);

// Calls onPiece(std::u16string_view) for each piece of `text` between runs of separators, in
// order. Like a string split, a leading or trailing separator yields an empty piece, and empty
// text yields one empty piece; the index counts these when it measures a field's length.
template <typename OnPiece>
void splitAtSeparators(std::u16string_view text, OnPiece&& onPiece);

// Appends the lower-case form of `piece` (full mapping, Final_Sigma in context, no locale).
void appendLowerCase(std::u16string_view piece, std::u16string& out);
std::string lowerCaseUtf8(std::string_view utf8);

// The terms of a query or field: the non-empty pieces, lower-cased, in order (repeats kept).
std::vector<std::u16string> searchTerms(std::string_view utf8);

// ---- implementation of the template ----

namespace detail {
// Length in code units of the separator starting at text[i], or 0 when there is none.
inline std::size_t separatorAt(std::u16string_view text, std::size_t i) {
  const char16_t u = text[i];
  if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
    const char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
    return isTermSeparator(cp) ? 2 : 0;
  }
  return isTermSeparator(u) ? 1 : 0;
}
}  // namespace detail

template <typename OnPiece>
void splitAtSeparators(std::u16string_view text, OnPiece&& onPiece) {
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t width = detail::separatorAt(text, i);
    if (width == 0) {
      ++i;
      continue;
    }
    onPiece(text.substr(start, i - start));
    i += width;
    while (i < text.size() && (width = detail::separatorAt(text, i)) != 0) i += width;
    start = i;
  }
  onPiece(text.substr(start));
}

}  // namespace vd::notes
