// Two real processes on one throw-away profile: the running `verdalis serve` is the main window;
// later launches hand their arguments over and end without opening anything.
#include "tests/host/serve/http_test_client.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vd::test {
namespace {

using json = nlohmann::json;

// A running serve process with the address it printed, split into port and token for the HTTP
// helpers.
struct Running {
  Subprocess process;
  std::string url;
  std::uint16_t port;
  std::string token;
};

Running startServe(const TempDir& profile) {
  auto process = Subprocess::start(builtProgram("host/verdalis"), {"serve", "--profile", profile.path().string()});
  const std::string url = process.readLine().value_or("");
  const auto colon = url.find(':', 7);
  const auto slash = url.find('/', colon);
  EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
  return {std::move(process), url, static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1, slash - colon - 1))),
          url.substr(url.find("token=") + 6)};
}

int launchAgain(const TempDir& profile, std::vector<std::string> args) {
  // The profile is put first so the launch finds the same lock as the running serve.
  args.insert(args.begin(), {"--profile", profile.path().string()});
  // No display: had the second launch tried to open a window, it would fail.
  auto second = Subprocess::start(builtProgram("host/verdalis"), args, {"DISPLAY=", "WAYLAND_DISPLAY="});
  return second.wait().value_or(-1);
}

TEST(SecondLaunch, HandsADeepLinkToTheRunningInstanceExactlyOnce) {
  TempDir profile;
  Running first = startServe(profile);
  EventStreamReader events(first.port, first.token);

  // Exit status 0, even with an unknown flag, shows the launch handed its arguments over. The
  // event then carries the parsed callback, with + decoded to a space and absent fields empty.
  EXPECT_EQ(launchAgain(profile, {"--unknown-flag", "verdalis://callback?code=X&state=Y&error_description=a+b"}), 0);
  const json event = json::parse(events.next().value_or("null"));
  EXPECT_EQ(event, (json{{"name", "auth-callback"},
                         {"payload",
                          {{"code", "X"},
                           {"state", "Y"},
                           {"error", ""},
                           {"errorDescription", "a b"},
                           {"integration", ""},
                           {"service", ""}}}}));

  // The next event after a ping is the pong: no second copy of the callback came in between.
  EXPECT_EQ(callOperation(first.port, first.token, R"({"op":"core.ping","args":["after"]})").status, 200);
  EXPECT_EQ(json::parse(events.next().value_or("null"))["name"], "core:pong");

  // SIGTERM must end the server with exit status 0.
  first.process.kill(SIGTERM);
  EXPECT_EQ(first.process.wait(), 0);
}

TEST(SecondLaunch, ASecondServePrintsTheRunningAddressAndOtherProfilesRunApart) {
  TempDir profile, other;
  Running first = startServe(profile);
  auto again = Subprocess::start(builtProgram("host/verdalis"), {"serve", "--profile", profile.path().string()});
  // A second serve on the same profile prints the running instance's URL and exits 0 instead of
  // starting another server.
  EXPECT_EQ(again.readLine(), first.url);
  EXPECT_EQ(again.wait(), 0);

  Running separate = startServe(other);
  EXPECT_NE(separate.url, first.url);
  // The separate instance answers on its own port with its own token.
  EXPECT_EQ(callOperation(separate.port, separate.token, R"({"op":"Platform"})").body,
            R"({"ok":true,"result":"linux"})");
}

TEST(SecondLaunch, ServeRefusesStrangersAndAnswersItsPage) {
  TempDir profile;
  Running first = startServe(profile);
  EXPECT_EQ(callOperation(first.port, "", R"({"op":"Platform"})").status, 401);
  // A token of the right length but the wrong value is refused just like no token.
  EXPECT_EQ(callOperation(first.port, std::string(64, '0'), R"({"op":"Platform"})").status, 401);
  EXPECT_EQ(callOperation(first.port, first.token, R"({"op":"Platform"})", "Origin: http://evil.example\r\n").status,
            403);
  const auto ping = callOperation(first.port, first.token, R"({"op":"core.ping","args":["hi"]})");
  EXPECT_EQ(json::parse(ping.body)["result"]["pong"], "hi");
  // The page request passes the token as a header and must get the HTML that loads the boot
  // script.
  const auto page = httpRequest(first.port, "GET", "/", "X-Verdalis-Token: " + first.token + "\r\n");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("/__verdalis/boot.js"), std::string::npos);
}

}  // namespace
}  // namespace vd::test
