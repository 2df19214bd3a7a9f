#include "core/notes/collation.h"

#include "core/util/text.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>

#include <memory>
#include <mutex>
#include <string>

namespace vd::notes {
namespace {

std::mutex languageMu;
std::string language;  // guarded by languageMu

std::string currentLanguage() {
  std::lock_guard lock(languageMu);
  return language;
}

// One collator per thread, made again when the language changes: ICU collators are not safe to
// share while comparing.
const icu::Collator* collatorFor(const std::string& tag) {
  thread_local std::string madeFor;
  thread_local std::unique_ptr<icu::Collator> collator;
  if (collator && madeFor == tag) return collator.get();
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale = tag.empty() ? icu::Locale::getRoot() : icu::Locale::forLanguageTag(tag, status);
  if (U_FAILURE(status)) status = U_ZERO_ERROR;
  collator.reset(icu::Collator::createInstance(U_SUCCESS(status) ? locale : icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) collator.reset();
  madeFor = tag;
  return collator.get();
}

}  // namespace

void setCollationLanguage(std::string_view tag) {
  std::lock_guard lock(languageMu);
  language = std::string(tag.substr(0, 64));
}

int compareNames(std::string_view a, std::string_view b) {
  const icu::Collator* collator = collatorFor(currentLanguage());
  if (collator != nullptr) {
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                                     icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_SUCCESS(status) && r != UCOL_EQUAL) return r == UCOL_LESS ? -1 : 1;
  }
  // Equal to the collator (or no collator): fall back to code units so the order is total.
  return text::compareUtf16(a, b);
}

}  // namespace vd::notes
