/*
 * Keeps the new-file target setting in the profile's key-value store and reports changes to it.
 * open registers a store listener that passes changes of this key, normalised, to onChange; set
 * writes the value and then calls onChange itself.
 */
#include "core/attachments/file_target.h"

namespace vd::attachments {
namespace {

// Anything but exactly local, including no value, becomes cloud.
std::string normalised(const std::optional<std::string>& value) { return value && *value == "local" ? "local" : "cloud"; }

}  // namespace

Result<std::unique_ptr<FileTarget>> FileTarget::open(const std::filesystem::path& profileDir, Engine& engine,
                                                     std::function<void(const std::string&)> onChange) {
  auto store = VD_TRY(platform::KeyValueStore::open(profileDir, platform::deliverOn(engine)));
  std::unique_ptr<FileTarget> target(new FileTarget(std::move(store), std::move(onChange)));
  FileTarget* self = target.get();
  // The listener holds a raw pointer to the FileTarget that owns the store, and it ignores changes
  // to other keys.
  target->store_->onChange([self](const platform::KeyChange& change) {
    if (change.key == kFileTargetKey && self->onChange_) self->onChange_(normalised(change.value));
  });
  return target;
}

std::string FileTarget::get() {
  auto value = store_->getItem(kFileTargetKey);
  // An unreadable setting means the default: files go to the cloud, where nothing is lost.
  return normalised(value.ok() ? *value : std::nullopt);
}

Result<void> FileTarget::set(const std::string& value) {
  // Normalised before writing; on a failed write the callback is not called.
  const std::string target = value == "local" ? "local" : "cloud";
  VD_TRY_VOID(store_->setItem(kFileTargetKey, target));
  if (onChange_) onChange_(target);
  return okResult();
}

}  // namespace vd::attachments
