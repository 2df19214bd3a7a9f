#pragma once
// Where new files go: "local" (this computer only) or "cloud" (the default, also for any other
// value), kept under "verdalis-file-target" in the profile's key-value store, so every window
// of the profile follows a change. Lives on the engine thread.
#include "core/platform/key_value_store.h"
#include "core/util/engine.h"

#include <functional>
#include <memory>
#include <string>

namespace vd::attachments {

inline constexpr const char* kFileTargetKey = "verdalis-file-target";

class FileTarget {
 public:
  // onChange(value) runs on the engine thread after this or another window changed it.
  static Result<std::unique_ptr<FileTarget>> open(const std::filesystem::path& profileDir, Engine& engine,
                                                  std::function<void(const std::string&)> onChange);
  std::string get();
  bool isLocal() { return get() == "local"; }
  Result<void> set(const std::string& value);

 private:
  FileTarget(std::unique_ptr<platform::KeyValueStore> store, std::function<void(const std::string&)> onChange)
      : store_(std::move(store)), onChange_(std::move(onChange)) {}
  std::unique_ptr<platform::KeyValueStore> store_;
  std::function<void(const std::string&)> onChange_;
};

}  // namespace vd::attachments
