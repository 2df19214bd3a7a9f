#include "core/bridge/dispatcher.h"

#include <gtest/gtest.h>

namespace vd::bridge {
namespace {

TEST(Dispatcher, AnswersKnownOperationsAndRefusesOthers) {
  Dispatcher d;
  d.addSync("Echo", [](const json& args) -> Result<json> { return args; });
  d.addSync("Fail", [](const json&) -> Result<json> { return Error::make("x", "bad note id"); });
  EXPECT_EQ(d.callSync("Echo", json::array({1, "a"})).value(), json::array({1, "a"}));
  EXPECT_EQ(d.callSync("Fail").error().message, "bad note id");
  EXPECT_EQ(d.callSync("Nope").error().code, "unknown_operation");
  EXPECT_EQ(d.callSync("Echo", json::object()).error().code, "invalid");
}

TEST(Dispatcher, EventsReachEveryListenerUntilUnsubscribed) {
  Dispatcher d;
  std::vector<std::string> a, b;
  const int ia = d.subscribe([&](const std::string& n, const json& p) { a.push_back(n + p.dump()); });
  d.subscribe([&](const std::string& n, const json&) { b.push_back(n); });
  d.emit("ota-available", "1.2.3");
  d.unsubscribe(ia);
  d.emit("auth-callback", json::object());
  EXPECT_EQ(a, (std::vector<std::string>{"ota-available\"1.2.3\""}));
  EXPECT_EQ(b, (std::vector<std::string>{"ota-available", "auth-callback"}));
}

}  // namespace
}  // namespace vd::bridge
