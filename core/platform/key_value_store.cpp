#include "core/platform/key_value_store.h"

#include "core/platform/profile.h"

namespace vd::platform {
namespace {

constexpr const char* kFileName = "local-storage.sqlite";
constexpr const char* kChannelName = "vd:local-storage";

}  // namespace

Result<std::unique_ptr<KeyValueStore>> KeyValueStore::open(const std::filesystem::path& profileDir, Deliver deliver) {
  const auto dir = VD_TRY(ensureOwnerOnlyDir(profileDir));
  auto db = VD_TRY(sqlite::Connection::open(dir / kFileName));
  VD_TRY_VOID(db->exec("CREATE TABLE IF NOT EXISTS items (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)"));
  auto channel = VD_TRY(Channel::open(dir, kChannelName, std::move(deliver)));
  return std::unique_ptr<KeyValueStore>(new KeyValueStore(std::move(db), std::move(channel)));
}

Result<std::optional<std::string>> KeyValueStore::getItem(std::string_view key) {
  auto select = VD_TRY(db_->statement("SELECT value FROM items WHERE key = ?"));
  select.bind(1, key);
  if (!VD_TRY(select.step())) return std::optional<std::string>();
  return std::optional<std::string>(std::string(select.text(0)));
}

Result<void> KeyValueStore::setItem(std::string_view key, std::string_view value) { return write(key, value); }

Result<void> KeyValueStore::removeItem(std::string_view key) { return write(key, std::nullopt); }

Result<std::vector<std::string>> KeyValueStore::keys() {
  auto select = VD_TRY(db_->statement("SELECT key FROM items ORDER BY key"));
  std::vector<std::string> out;
  while (VD_TRY(select.step())) out.emplace_back(select.text(0));
  return out;
}

Result<void> KeyValueStore::write(std::string_view key, std::optional<std::string_view> value) {
  std::optional<std::string> old;
  {
    // Reading the old value in the write's transaction tells exactly whether anything changed.
    auto tx = VD_TRY(sqlite::Transaction::begin(*db_));
    old = VD_TRY(getItem(key));
    if (value) {
      auto upsert = VD_TRY(db_->statement("INSERT OR REPLACE INTO items (key, value) VALUES (?, ?)"));
      VD_TRY_VOID(upsert.bind(1, key).bind(2, *value).run());
    } else {
      auto del = VD_TRY(db_->statement("DELETE FROM items WHERE key = ?"));
      VD_TRY_VOID(del.bind(1, key).run());
    }
    VD_TRY_VOID(tx.commit());
  }
  if (old == value) return okResult();  // nothing changed, nothing to announce
  // Only the key travels (values may be larger than a message); receivers read the value.
  // The write is done either way: a lost announcement only delays other windows' refresh.
  (void)channel_->post(json{{"key", std::string(key)}});
  return okResult();
}

void KeyValueStore::onChange(std::function<void(const KeyChange&)> callback) {
  // The channel belongs to this store and never calls back after it is gone, so `this` holds.
  channel_->onMessage([this, callback = std::move(callback)](const json& message) {
    if (!message.is_object() || !message.contains("key") || !message["key"].is_string()) return;
    KeyChange change{message["key"].get<std::string>(), std::nullopt};
    auto current = getItem(change.key);
    if (!current.ok()) return;  // unreadable now; the next change brings news again
    change.value = std::move(*current);
    callback(change);
  });
}

}  // namespace vd::platform
