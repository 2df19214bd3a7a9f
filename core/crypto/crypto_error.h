#pragma once
// The errors the crypto module reports. Messages never carry key or plaintext bytes.
#include "core/util/result.h"

#include <string>

namespace vd::crypto {

// Codes callers switch on.
inline constexpr const char* kInvalidCode = "invalid";  // malformed input: encoding, layout, sizes
inline constexpr const char* kAuthCode = "auth";        // AES-GCM refused: wrong key, context or data
inline constexpr const char* kLibraryCode = "crypto";   // the crypto library itself failed

inline Error invalidInput(std::string message) { return Error::make(kInvalidCode, std::move(message)); }
inline Error authFailure() { return Error::make(kAuthCode, "the sealed data did not open"); }
inline Error libraryFailure(std::string what) { return Error::make(kLibraryCode, std::move(what) + " failed"); }

}  // namespace vd::crypto
