#include "core/notes/collation.h"

#include "core/util/text.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>

#include <memory>

namespace vd::notes {
namespace {

// One collator per thread: ICU collators are not safe to share while comparing.
const icu::Collator* rootCollator() {
  thread_local const std::unique_ptr<icu::Collator> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    return U_SUCCESS(status) ? std::move(c) : nullptr;
  }();
  return collator.get();
}

}  // namespace

int compareNames(std::string_view a, std::string_view b) {
  const icu::Collator* collator = rootCollator();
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
