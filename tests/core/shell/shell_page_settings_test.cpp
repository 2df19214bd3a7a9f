/*
 * Checks the page's settings as the core keeps them through the dispatcher's "settings.*"
 * operations. Values persist in the profile directory across a reopened core, and only some keys
 * reach the boot values. A language change asks name lists to sort again, while malformed,
 * oversized or core-reserved keys are refused with the code "invalid".
 */
#include "core/shell/core.h"

#include "core/notes/collation.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace vd {
namespace {

// Each test holds its cores as locals, so they are destroyed before the fixture's dispatcher and
// directory.
class PageSettingsTest : public ::testing::Test {
 protected:
  std::unique_ptr<Core> open() {
    // Every core opened here shares one profile directory, so a second core reads what an earlier
    // one saved.
    auto core = Core::open({.profileDir = dir.path()}, dispatcher);
    EXPECT_TRUE(core.ok()) << core.error().message;
    return core.ok() ? std::move(*core) : nullptr;
  }

  test::TempDir dir;
  bridge::Dispatcher dispatcher;
};

TEST_F(PageSettingsTest, ChoicesSurviveARestartAndReachTheBootScript) {
  {
    auto core = open();
    ASSERT_TRUE(dispatcher.callSync("settings.set", {"vn-lang", "ar"}).ok());
    ASSERT_TRUE(dispatcher.callSync("settings.set", {"vn-theme", "dark"}).ok());
    ASSERT_TRUE(dispatcher.callSync("settings.set", {"vn:cal-view", "week"}).ok());
    // Of the three keys set, only vn-lang and vn-theme reach the boot values; vn:cal-view is
    // stored but left out.
    EXPECT_EQ(core->pageSettings().bootValues(), (json{{"vn-lang", "ar"}, {"vn-theme", "dark"}}));
  }
  auto core = open();
  EXPECT_EQ(*dispatcher.callSync("settings.get", {"vn-lang"}), "ar");
  EXPECT_EQ(*dispatcher.callSync("settings.get", {"vn:cal-view"}), "week");
  // Removing a key clears it from both settings.get, which then answers null, and the boot values.
  ASSERT_TRUE(dispatcher.callSync("settings.remove", {"vn-theme"}).ok());
  EXPECT_EQ(*dispatcher.callSync("settings.get", {"vn-theme"}), nullptr);
  EXPECT_EQ(core->pageSettings().bootValues(), (json{{"vn-lang", "ar"}}));
}

TEST_F(PageSettingsTest, ALanguageChangeAsksListsOfNamesToSortAgain) {
  auto core = open();
  std::vector<json> changes;
  dispatcher.subscribe([&](const std::string& name, const json& payload) {
    if (name == "repo:changed") changes.push_back(payload);
  });
  // A theme change emits no repo:changed, while a language change emits exactly one naming
  // notebooks and tags.
  ASSERT_TRUE(dispatcher.callSync("settings.set", {"vn-theme", "dark"}).ok());
  EXPECT_TRUE(changes.empty());
  ASSERT_TRUE(dispatcher.callSync("settings.set", {"vn-lang", "es"}).ok());
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], (json{{"tables", {"notebooks", "tags"}}}));
  EXPECT_LT(notes::compareNames("nz", "ñu"), 0);  // Spanish order: ñ after n
  ASSERT_TRUE(dispatcher.callSync("settings.remove", {"vn-lang"}).ok());
  EXPECT_GT(notes::compareNames("nz", "ñu"), 0);  // the root order again
}

TEST_F(PageSettingsTest, RefusesKeysOutsideThePagesOwnAndOversizedValues) {
  auto core = open();
  const std::string huge(shell::PageSettings::kMaxValueBytes + 1, 'x');
  // Each entry is one argument list for settings.set, and every one must fail with "invalid",
  // whether because of the key's form, a missing or non-text value, or its size.
  const std::vector<json> refused = {
      {"session", "x"},           // not a page key
      {"vn-", "x"},               // prefix only
      {"vn-lang"},                // value missing
      {"vn-lang", 3},             // value not text
      {"vn-big", huge},           // too large
      {std::string(201, 'v'), "x"},
      {"vn-vault-cache:local", "{}"},  // the core's own: wrapped keys
  };
  for (const auto& args : refused) {
    const auto answer = dispatcher.callSync("settings.set", args);
    ASSERT_FALSE(answer.ok()) << args.dump().substr(0, 60);
    EXPECT_EQ(answer.error().code, "invalid");
  }
  EXPECT_FALSE(dispatcher.callSync("settings.get", {"vn"}).ok());
  EXPECT_FALSE(dispatcher.callSync("settings.get", {"vn-vault-cache:local"}).ok());
  // The oversized vn-big was never stored, so reading it succeeds with null rather than failing.
  EXPECT_EQ(*dispatcher.callSync("settings.get", {"vn-big"}), nullptr);
}

}  // namespace
}  // namespace vd
