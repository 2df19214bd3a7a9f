#include "core/shell/page_settings.h"

#include "core/notes/collation.h"

#include <array>

namespace vd::shell {
namespace {

// Read by the start-up script; everything else the page asks for when it needs it.
// The calendar's view and tasks toggle come along so the grid opens in its last view at once.
constexpr std::array<std::string_view, 4> kBootKeys = {"vn-lang", "vn-theme", "vn-cal-view", "vn-cal-tasks"};
constexpr std::string_view kLanguageKey = "vn-lang";

Result<std::string> pageKeyArg(const json& args) {
  auto key = VD_TRY(bridge::stringArg(args, 0, "key"));
  if (!PageSettings::isPageKey(key)) return Error::make("invalid", "not a page setting: " + key);
  return key;
}

}  // namespace

bool PageSettings::isPageKey(std::string_view key) {
  // The vault's cache holds wrapped keys: the core keeps it, the page never reads or writes it.
  if (key.starts_with("vn-vault-cache:")) return false;
  return key.size() > 3 && key.size() <= 200 && (key.starts_with("vn-") || key.starts_with("vn:"));
}

Result<std::unique_ptr<PageSettings>> PageSettings::open(const std::filesystem::path& profileDir, Engine& engine) {
  auto store = VD_TRY(platform::KeyValueStore::open(profileDir, platform::deliverOn(engine)));
  // Lists of names sort in the page's language, also after another window changed it.
  if (auto saved = store->getItem(kLanguageKey); saved.ok() && *saved) notes::setCollationLanguage(**saved);
  std::unique_ptr<PageSettings> settings(new PageSettings(std::move(store), engine));
  settings->store_->onChange([raw = settings.get()](const platform::KeyChange& change) {
    if (change.key == kLanguageKey) raw->languageChanged(change.value.value_or(""));
  });
  return settings;
}

void PageSettings::languageChanged(std::string_view language) {
  notes::setCollationLanguage(language);
  if (dispatcher_) dispatcher_->emit("repo:changed", json{{"tables", json::array({"notebooks", "tags"})}});
}

void PageSettings::registerOperations(bridge::Dispatcher& dispatcher) {
  dispatcher_ = &dispatcher;
  const auto onEngine = [this, &dispatcher](const char* name, Result<json> (PageSettings::*op)(const json&)) {
    dispatcher.add(name, [this, op](const json& args, bridge::Reply reply) {
      engine_.post([this, op, args, reply = std::move(reply)] { reply((this->*op)(args)); });
    });
  };
  onEngine("settings.get", &PageSettings::get);
  onEngine("settings.set", &PageSettings::set);
  onEngine("settings.remove", &PageSettings::remove);
}

Result<json> PageSettings::get(const json& args) {
  const auto key = VD_TRY(pageKeyArg(args));
  const auto value = VD_TRY(store_->getItem(key));
  return value ? json(*value) : json(nullptr);
}

Result<json> PageSettings::set(const json& args) {
  const auto key = VD_TRY(pageKeyArg(args));
  const auto value = VD_TRY(bridge::stringArg(args, 1, "value"));
  if (value.size() > kMaxValueBytes) return Error::make("invalid", "setting too large: " + key);
  VD_TRY_VOID(store_->setItem(key, value));
  if (key == kLanguageKey) languageChanged(value);
  return json(nullptr);
}

Result<json> PageSettings::remove(const json& args) {
  const auto key = VD_TRY(pageKeyArg(args));
  VD_TRY_VOID(store_->removeItem(key));
  if (key == kLanguageKey) languageChanged("");
  return json(nullptr);
}

json PageSettings::bootValues() {
  json values = json::object();
  engine_.runSync([&] {
    for (const auto key : kBootKeys) {
      auto value = store_->getItem(key);
      // An unreadable store starts the page on its defaults rather than not at all.
      if (value.ok() && *value) values[std::string(key)] = **value;
    }
  });
  return values;
}

}  // namespace vd::shell
