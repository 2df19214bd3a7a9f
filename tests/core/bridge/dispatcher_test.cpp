/*
 * Exercises the bridge dispatcher as a caller sees it. The first test covers synchronous handlers
 * registered with addSync and answered through callSync. The second covers callback handlers
 * registered with add, whose reply must reach the caller exactly once whatever the handler does.
 * The third covers the event fan-out of subscribe, emit and unsubscribe. Each test builds its own
 * Dispatcher, so no handlers or listeners carry over between tests.
 */
#include "core/bridge/dispatcher.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <thread>

namespace vd::bridge {
namespace {

TEST(Dispatcher, AnswersKnownOperationsAndRefusesOthers) {
  Dispatcher d;
  d.addSync("Echo", [](const json& args) -> Result<json> { return args; });
  d.addSync("Fail", [](const json&) -> Result<json> { return Error::make("x", "bad note id"); });
  EXPECT_EQ(d.callSync("Echo", json::array({1, "a"})).value(), json::array({1, "a"}));
  EXPECT_EQ(d.callSync("Fail").error().message, "bad note id");
  EXPECT_EQ(d.callSync("Nope").error().code, "unknown_operation");
  // Echo would hand back any args, so the "invalid" code shows the dispatcher refuses a non-array
  // argument instead of passing it through.
  EXPECT_EQ(d.callSync("Echo", json::object()).error().code, "invalid");
}

TEST(Dispatcher, EveryCallIsAnsweredExactlyOnceWhateverTheHandlerDoes) {
  Dispatcher d;
  // args is the empty array from the loop, so at(3) throws std::out_of_range before any reply has
  // been sent.
  d.add("throwsBeforeAnswering", [](const json& args, const Reply&) { (void)args.at(3); });
  d.add("throwsAfterAnswering", [](const json&, const Reply& reply) {
    reply(json("first"));
    throw std::runtime_error("late");
  });
  // The reply is moved into a thread that ends without calling it, so the handler returns having
  // never answered.
  d.add("dropsTheReply", [](const json&, Reply reply) { std::thread([r = std::move(reply)] {}).join(); });
  d.add("answersTwice", [](const json&, const Reply& reply) {
    reply(json("first"));
    reply(json("second"));
  });
  struct Case {
    const char* op;
    std::optional<std::string> value;  // nullopt: an "internal" error
  };
  for (const Case& c : {Case{"throwsBeforeAnswering", std::nullopt}, Case{"throwsAfterAnswering", "first"},
                        Case{"dropsTheReply", std::nullopt}, Case{"answersTwice", "first"}}) {
    SCOPED_TRACE(c.op);
    int answers = 0;
    // Seeded with a success, so a case that expects "internal" passes only if a real error was
    // delivered.
    Result<json> last = json(nullptr);
    d.call(c.op, json::array(), [&](Result<json> r) {
      ++answers;
      last = std::move(r);
    });
    // The count is checked right after call returns, so the missing answer must already have been
    // filled in and the second answer dropped by then.
    EXPECT_EQ(answers, 1);
    if (c.value) {
      ASSERT_TRUE(last.ok());
      EXPECT_EQ(last.value(), *c.value);
    } else {
      ASSERT_FALSE(last.ok());
      EXPECT_EQ(last.error().code, "internal");
    }
  }
}

TEST(Dispatcher, EventsReachEveryListenerUntilUnsubscribed) {
  Dispatcher d;
  std::vector<std::string> a, b;
  // The listener's id is kept so it can be removed after the first emit. p.dump() of a string
  // payload keeps its JSON quotes, hence the escaped quotes in the expectation below.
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
