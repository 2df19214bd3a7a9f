#pragma once
// The profile's small key-value store (settings, stamps, per-user entries): text keys and text
// values in "<profile>/local-storage.sqlite", shared by every process of the profile. Each
// change is announced to the other processes, which see it through onChange().
#include "core/platform/channel.h"
#include "core/platform/sqlite.h"
#include "core/util/result.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd::platform {

struct KeyChange {
  std::string key;
  std::optional<std::string> value;  // as it is now; nothing when the key is gone
};

class KeyValueStore {
 public:
  // deliver decides where onChange callbacks run (deliverOn(engine) for the core).
  static Result<std::unique_ptr<KeyValueStore>> open(const std::filesystem::path& profileDir, Deliver deliver);

  Result<std::optional<std::string>> getItem(std::string_view key);
  Result<void> setItem(std::string_view key, std::string_view value);
  Result<void> removeItem(std::string_view key);
  Result<std::vector<std::string>> keys();

  // Changes made by other processes of the profile; a process is not told of its own writes,
  // nor of writes that left the value as it was. The value is read when the news arrives, so
  // quick successive writes may show the latest value more than once.
  void onChange(std::function<void(const KeyChange&)> callback);

 private:
  KeyValueStore(std::unique_ptr<sqlite::Connection> db, std::unique_ptr<Channel> channel)
      : db_(std::move(db)), channel_(std::move(channel)) {}
  Result<void> write(std::string_view key, std::optional<std::string_view> value);

  std::unique_ptr<sqlite::Connection> db_;
  std::unique_ptr<Channel> channel_;
};

}  // namespace vd::platform
