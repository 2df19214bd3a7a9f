/*
 * Returns the device's local file key, read from the store's meta area, or creates and saves a
 * fresh random one when the saved value is missing or malformed.
 */
#include "core/attachments/local_file_key.h"

#include "core/crypto/random.h"

namespace vd::attachments {

Result<crypto::AesKey> localFileKey(store::Store& store) {
  const auto saved = VD_TRY(store.getMeta(kLocalFileKeyMeta));
  // The saved value is used only when it is an array of exactly 32 integers, each from 0 to 255;
  // one bad element or any other shape falls through to a new key.
  if (saved && saved->is_array() && saved->size() == 32) {
    crypto::SecretBytes bytes(32);
    bool whole = true;
    for (std::size_t i = 0; i < 32; ++i) {
      const json& n = (*saved)[i];
      whole = whole && n.is_number_integer() && n.get<int>() >= 0 && n.get<int>() <= 255;
      if (whole) bytes.data()[i] = static_cast<std::uint8_t>(n.get<int>());
    }
    if (whole) return crypto::AesKey::fromBytes(bytes.view());
  }
  const crypto::SecretBytes fresh = crypto::randomSecret(32);
  json numbers = json::array();
  for (std::size_t i = 0; i < fresh.size(); ++i) numbers.push_back(fresh.data()[i]);
  // A failed save returns the error instead of a key that was never stored.
  VD_TRY_VOID(store.setMeta(kLocalFileKeyMeta, numbers));
  return crypto::AesKey::fromBytes(fresh.view());
}

}  // namespace vd::attachments
