#pragma once
// The key that seals files kept on this computer when no better key exists: 32 random bytes made
// on first use and kept in the database's meta area under "slocal-file-key" (an array of 32
// numbers). It never leaves the device; a stored value of another shape is replaced.
#include "core/crypto/aes_gcm.h"
#include "core/store/store.h"

namespace vd::attachments {

inline constexpr const char* kLocalFileKeyMeta = "slocal-file-key";
inline constexpr const char* kLocalFileKeyId = "local.1";

Result<crypto::AesKey> localFileKey(store::Store& store);

}  // namespace vd::attachments
