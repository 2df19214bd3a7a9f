/*
 * Tests the loopback HTTP listener that turns callback requests into JSON payloads. A fixture
 * starts one on a free port with a locking Recorder as its callback; each test sends requests
 * through helpers or raw sockets and then drains the recorder to see what was emitted. HeldPort
 * finds free ports, occupies ports to force listen failures, and proves a port was released. The
 * last test runs the listener inside App on the fixed redirect port and skips itself when another
 * program holds that port.
 */
#include "host/app/auth_listener.h"

#include "host/app/app.h"
#include "tests/host/serve/http_test_client.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace vd::host {
namespace {

using test::httpRequest;

// A loopback socket that listens on a port of the kernel's choosing (or the one given).
struct HeldPort {
  // With wanted 0 the kernel chooses the port, and getsockname reads the actual one back into
  // port.
  explicit HeldPort(std::uint16_t wanted = 0) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(wanted);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Like any server, so connections the listener closed (TIME_WAIT) do not count as holding it.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // bound is true only when both bind and listen succeed.
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 4) == 0;
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~HeldPort() { release(); }
  // A second call does nothing, because fd is reset to -1.
  void release() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fd;
  bool bound = false;
  std::uint16_t port = 0;
};

// The temporary socket closes before return, leaving the chosen port free for the listener to
// bind.
std::uint16_t freePort() { return HeldPort().port; }

// Collects payloads under a mutex; taken() returns everything so far and empties the list, so each
// check sees only what arrived since the previous check.
struct Recorder {
  void operator()(const json& payload) {
    std::lock_guard lock(mu);
    payloads.push_back(payload);
  }
  std::vector<json> taken() {
    std::lock_guard lock(mu);
    return std::exchange(payloads, {});
  }
  std::mutex mu;
  std::vector<json> payloads;
};

struct ListenerFixture : ::testing::Test {
  void SetUp() override {
    port = freePort();
    auto started = startAuthListener([this](const json& p) { recorder(p); }, port);
    // A failed start aborts SetUp with listener still null, which TearDown checks.
    ASSERT_TRUE(started.ok()) << started.error().message;
    listener = std::move(started).value();
  }
  void TearDown() override {
    // Null when SetUp could not start a listener or a test has already reset it.
    if (listener) listener->shutdown(kGracefulStop);
  }
  std::uint16_t port = 0;
  Recorder recorder;
  std::unique_ptr<AuthListener> listener;
};

// Builds the full payload an emitted callback must equal; integration and service are always empty
// in these cases.
json payload(std::string code, std::string state, std::string error, std::string description) {
  return json{{"code", code},   {"state", state},      {"error", error}, {"errorDescription", description},
              {"integration", ""}, {"service", ""}};
}

TEST_F(ListenerFixture, AnswersEachRequestAndEmitsOnlyForCallbacks) {
  const std::string page(authConfirmationPage());
  struct Case {
    std::string method, target;
    int status;
    std::string body;
    std::optional<json> emitted;
  };
  // Only GET and HEAD on exactly "/" or "/callback" are served, and path matching is
  // case-sensitive with no trailing slash. "/callback" emits even with no parameters, while "/"
  // emits only with a non-empty code. The first duplicate wins, both %20 and + decode to a space,
  // and HEAD gets an empty body.
  const std::vector<Case> cases = {
      {"GET", "/callback", 200, page, payload("", "", "", "")},
      {"GET", "/callback?code=c1&state=s1", 200, page, payload("c1", "s1", "", "")},
      {"GET", "/?code=abc", 200, page, payload("abc", "", "", "")},
      {"GET", "/?unrelated=1", 200, page, std::nullopt},
      {"GET", "/?code=", 200, page, std::nullopt},
      {"GET", "/callback?error=access_denied&error_description=No", 200, page,
       payload("", "", "access_denied", "No")},
      {"GET", "/callback?code=first&code=second", 200, page, payload("first", "", "", "")},
      {"GET", "/callback?code=a%20b+c", 200, page, payload("a b c", "", "", "")},
      {"HEAD", "/callback?code=h", 200, "", payload("h", "", "", "")},
      {"POST", "/callback?code=p", 405, "method not allowed\n", std::nullopt},
      {"PUT", "/", 405, "method not allowed\n", std::nullopt},
      {"GET", "/favicon.ico", 404, "404 page not found\n", std::nullopt},
      {"GET", "/callback/?code=x", 404, "404 page not found\n", std::nullopt},
      {"GET", "/CALLBACK?code=x", 404, "404 page not found\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto reply = httpRequest(port, c.method, c.target);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    // Every reply, including 404 and 405, must forbid caching.
    EXPECT_EQ(reply.headers["cache-control"], "no-store");
    if (c.status == 200) {
      EXPECT_EQ(reply.headers["content-type"], "text/html; charset=utf-8");
      // 648 is the length of the fixed confirmation page, as the next test asserts.
      EXPECT_EQ(reply.headers["content-length"], "648");
    }
    // Drained after each request so one case's event cannot be counted in the next case.
    const auto events = recorder.taken();
    if (c.emitted) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0], *c.emitted);
    } else {
      EXPECT_TRUE(events.empty());
    }
  }
}

TEST_F(ListenerFixture, ThePageIsFixedAndNeverEchoesTheRequest) {
  const std::string_view page = authConfirmationPage();
  EXPECT_EQ(page.size(), 648u);
  // Checks fragments of the fixed page: language, charset, viewport, title, both text lines, the
  // colours and the sizes.
  for (const char* part : {"<html lang=\"en\">", "charset=\"utf-8\"", "width=device-width", "<title>Verdalis</title>",
                           "Signed in to Verdalis", "You can close this window and return to the app.", "#08130d",
                           "#e4f1e8", "#9bb7a4", "22px", "32px"}) {
    EXPECT_NE(page.find(part), std::string_view::npos) << part;
  }
  // No script, external resource or link may appear, so the page loads nothing else.
  for (const char* banned : {"<script", "src=", "href=", "url(", "@import"}) {
    EXPECT_EQ(page.find(banned), std::string_view::npos) << banned;
  }
  // The error parameter carries URL-encoded script markup, yet the body must still be the fixed
  // page byte for byte.
  const auto reply = httpRequest(port, "GET", "/callback?error=%3Cscript%3Ealert(1)%3C/script%3E&error_description=x");
  EXPECT_EQ(reply.body, page);
}

TEST_F(ListenerFixture, DropsAClientThatDoesNotFinishItsHeadersInTime) {
  // Sends a request line and one header but never the blank line that ends the headers.
  const int slow = test::connectLoopback(port);
  test::sendAll(slow, "GET /callback?code=slow HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  // Meanwhile other clients are answered.
  EXPECT_EQ(httpRequest(port, "GET", "/callback?code=fast").status, 200);

  const auto start = std::chrono::steady_clock::now();
  // The listener must close the slow connection well before this 15-second wait ends; the bound
  // checked below is 8 seconds.
  const std::string got = test::readSome(slow, std::chrono::seconds(15), true);
  const auto waited = std::chrono::steady_clock::now() - start;
  ::close(slow);
  EXPECT_EQ(got, "");  // closed without an answer
  EXPECT_LT(waited, std::chrono::seconds(8));
  const auto events = recorder.taken();
  // Only the fast request emitted; the unfinished one never does.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["code"], "fast");
}

TEST_F(ListenerFixture, KeptAliveConnectionsServeSeveralRequestsAndShutdownDoesNotWaitForThem) {
  const int fd = test::connectLoopback(port);
  for (const char* code : {"one", "two"}) {
    // Both requests use the same connection, so the listener must keep it open after the first
    // reply.
    test::sendAll(fd, std::string("GET /callback?code=") + code + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::string raw;
    // Replies may arrive in pieces, so reading continues until at least 648 bytes and the closing
    // tag have come; the headers make the reply longer than the page.
    while (raw.size() < 648 || raw.find("</html>") == std::string::npos) {
      const std::string more = test::readSome(fd, std::chrono::seconds(5), false);
      ASSERT_FALSE(more.empty());
      raw += more;
    }
    EXPECT_EQ(test::parseReply(raw).status, 200);
  }
  EXPECT_EQ(recorder.taken().size(), 2u);

  const auto start = std::chrono::steady_clock::now();
  // With the connection idle but still open, shutdown must return within 1.5 seconds instead of
  // waiting for the client.
  listener->shutdown(kGracefulStop);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(test::readSome(fd, std::chrono::seconds(2), true), "");  // the idle connection was closed
  ::close(fd);
  // Once the stopped listener is gone the port is free again (its sockets close on its own thread,
  // so allow that a moment).
  listener.reset();
  bool freed = false;
  // Up to 40 tries 50 ms apart, about two seconds in all, for the port to become bindable again.
  for (int attempt = 0; attempt < 40 && !freed; ++attempt) {
    freed = HeldPort(port).bound;
    if (!freed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(freed);
}

TEST(AuthListener, AnotherProgramOnThePortFailsWithTheListenTextAndALaterTrySucceeds) {
  // The held socket is already listening on its port, so the listener's bind on that port fails.
  HeldPort other;
  ASSERT_TRUE(other.bound);
  Recorder recorder;
  auto failed = startAuthListener([&](const json& p) { recorder(p); }, other.port);
  ASSERT_FALSE(failed.ok());
  // The message opens with this fixed text and is followed by the system's error, which must
  // mention "in use".
  const std::string prefix =
      "cannot listen on 127.0.0.1:" + std::to_string(other.port) + " (is another Verdalis already running?): ";
  EXPECT_EQ(failed.error().message.substr(0, prefix.size()), prefix);
  EXPECT_NE(failed.error().message.find("in use"), std::string::npos) << failed.error().message;

  // Once the other socket is closed, a start on the same port must succeed.
  other.release();
  auto started = startAuthListener([&](const json& p) { recorder(p); }, other.port);
  ASSERT_TRUE(started.ok()) << started.error().message;
  EXPECT_EQ(httpRequest(other.port, "GET", "/callback?code=z").status, 200);
  (*started)->shutdown(kGracefulStop);
  // Shutdown comes before counting, and the single request's event must be there.
  EXPECT_EQ(recorder.taken().size(), 1u);
}

// The App on the real redirect port: one listener per process, started again after a failure,
// and each callback becomes an "auth-callback" event that raises the window. Another program
// may hold the fixed port on a shared machine; then there is nothing to test here.
struct RaisingShell final : Shell {
  void raise() override { ++raised; }
  Result<void> openInBrowser(const std::string&) override { return okResult(); }
  Result<void> openNoteWindow(const std::string&, const std::string&) override { return okResult(); }
  std::atomic<int> raised{0};
};

TEST(AuthListenerInApp, StartAuthListenerRetriesAfterAFailureAndStartsOnlyOnce) {
  // Takes the fixed redirect port first, so App's own listener cannot start during startup.
  HeldPort blocker(kAuthPort);
  // If the port cannot be taken, another program holds it and the outcome is out of this test's
  // control.
  if (!blocker.bound) GTEST_SKIP() << "port " << kAuthPort << " is in use by another program";
  bridge::Dispatcher dispatcher;
  Recorder events;
  // Only auth-callback events are recorded; other event names are ignored.
  dispatcher.subscribe([&](const std::string& name, const json& p) {
    if (name == "auth-callback") events(p);
  });
  RaisingShell shell;
  App app(dispatcher, {});
  app.registerOperations();
  app.startup(shell);  // logs the listen failure and goes on

  // While the port is blocked, the operation reports the listen failure instead of a URL.
  auto refused = dispatcher.callSync("StartAuthListener");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("cannot listen on 127.0.0.1:52847"), std::string::npos);

  blocker.release();
  // After the port is freed both calls must succeed with the same URL: the first starts the
  // listener, and the second must not fail on the port the first now holds.
  for (int i = 0; i < 2; ++i) {
    auto url = dispatcher.callSync("StartAuthListener");
    ASSERT_TRUE(url.ok()) << url.error().message;
    EXPECT_EQ(*url, "http://127.0.0.1:52847/callback");
  }
  EXPECT_EQ(httpRequest(kAuthPort, "GET", "/callback?code=real").status, 200);
  const auto got = events.taken();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["code"], "real");
  // The one callback raised the window exactly once.
  EXPECT_EQ(shell.raised, 1);
  app.shutdown();
  // After App shuts down, the fixed port must be free to bind again.
  EXPECT_TRUE(HeldPort(kAuthPort).bound);
}

}  // namespace
}  // namespace vd::host
