#pragma once
// The page's per-device settings (language, theme, and whatever else a screen keeps between
// runs). The web view keeps no storage of its own, so these live in the profile's key-value
// store and reach the page two ways: "settings.*" bridge operations, and bootValues(), which
// the host writes into the script that runs before the first paint.
#include "core/bridge/dispatcher.h"
#include "core/platform/key_value_store.h"
#include "core/util/engine.h"

#include <memory>

namespace vd::shell {

class PageSettings {
 public:
  // Keys the page may read and write: its own "vn-" and "vn:" entries, nothing of the core's.
  static bool isPageKey(std::string_view key);
  // Values longer than this are refused: settings are small, and the boot script carries some.
  static constexpr std::size_t kMaxValueBytes = 256 * 1024;

  static Result<std::unique_ptr<PageSettings>> open(const std::filesystem::path& profileDir, Engine& engine);

  // "settings.get" (key) -> text or null, "settings.set" (key, text), "settings.remove" (key).
  void registerOperations(bridge::Dispatcher& dispatcher);

  // The settings the page applies before it paints, as {key: value}; safe from any thread but
  // the engine's (it reads on the engine thread).
  json bootValues();

 private:
  PageSettings(std::unique_ptr<platform::KeyValueStore> store, Engine& engine)
      : store_(std::move(store)), engine_(engine) {}
  Result<json> get(const json& args);
  Result<json> set(const json& args);
  Result<json> remove(const json& args);

  // The order of notebooks and tags follows the language: lists of them are told to refresh.
  void languageChanged(std::string_view language);

  std::unique_ptr<platform::KeyValueStore> store_;
  Engine& engine_;
  bridge::Dispatcher* dispatcher_ = nullptr;  // set by registerOperations
};

}  // namespace vd::shell
