/*
 * Starts a real serve server on a free loopback port for each test and drives it over raw HTTP to
 * pin down its rules. The tests cover which token, Host and Origin a call needs, how operation
 * results and errors are shaped, how events reach an open stream, how the address token becomes a
 * cookie, which files and host scripts are served, and how stopping ends streams. The fixture
 * wires a dispatcher with three operations and an asset stack of bridge scripts and two embedded
 * files. It starts the server with port 0 and reads back the bound port. Every helper request
 * opens its own connection, so tests share no connection state.
 */
#include "host/serve/serve_server.h"

#include "host/assets/bridge_scripts.h"
#include "host/assets/embedded_files.h"
#include "tests/host/serve/http_test_client.h"

#include <gtest/gtest.h>

#include <thread>

namespace vd::host::serve {
namespace {

using test::callOperation;
using test::httpRequest;

// These are the only page files the embedded layer serves, and their exact bytes are compared
// against response bodies below, so changing them means changing those expectations.
const EmbeddedFile kFiles[] = {
    {"/index.html", "<!doctype html><title>t</title>"},
    {"/assets/app.js", "console.log(1)"},
};

struct ServeFixture : ::testing::Test {
  ServeFixture() {
    // Returns its argument array unchanged, which lets tests check that the call body's args come
    // back as the result.
    dispatcher.addSync("echo", [](const json& args) -> Result<json> { return args; });
    // Always fails with a host-coded error, so tests can check the error shape of an answer.
    dispatcher.addSync("fail", [](const json&) -> Result<json> { return Error::make("host", "bad note id"); });
    // Answers later, from another thread, after emitting an event: the core's way.
    dispatcher.add("later", [this](const json& args, bridge::Reply reply) {
      // The event is emitted before the reply on the same thread, so it is already out when the
      // call returns; the ordering test relies on this to expect test:event before the event it
      // emits itself.
      std::thread([this, args, reply = std::move(reply)] {
        // args.at(0) needs a non-empty args array; the first element becomes the payload's text.
        dispatcher.emit("test:event", json{{"text", args.at(0)}});
        reply(json("done"));
      }).detach();
    });
    auto assets = std::make_shared<AssetStack>();
    // The bridge scripts are built for HTTP transport with a fixed platform object, which surfaces
    // in boot.js and runtime.js as checked below.
    assets->push(std::make_shared<BridgeScripts>(Transport::Http, [] { return json{{"platform", "linux"}}; }));
    assets->push(std::make_shared<EmbeddedFiles>(kFiles));
    // Port 0 lets the system pick any free port; the token is 64 'c' characters so the wrong-token
    // case can use 64 'd' characters of the same length.
    auto started = ServeServer::start({.port = 0, .token = token, .middleware = {}}, dispatcher, assets);
    EXPECT_TRUE(started.ok());
    server = std::move(started).value();
    // The real bound port is read back here, and every request in the tests targets it.
    port = server->port();
  }
  bridge::Dispatcher dispatcher;
  std::string token = std::string(64, 'c');
  std::unique_ptr<ServeServer> server;
  std::uint16_t port = 0;
};

TEST_F(ServeFixture, PrintsItsAddressWithTheToken) {
  // The printed address is the loopback IP, the bound port and the full token as a query
  // parameter.
  EXPECT_EQ(server->url(), "http://127.0.0.1:" + std::to_string(port) + "/?token=" + token);
}

TEST_F(ServeFixture, CallsNeedTheTokenAndOurOwnHostAndOrigin) {
  const std::string body = R"({"op":"echo","args":[1,"two"]})";
  const std::string host = "127.0.0.1:" + std::to_string(port);
  struct Case {
    const char* name;
    test::HttpReply reply;
    int status;
  };
  // Each request runs while the vector is built, in listed order, and the loop below only compares
  // statuses: a missing or wrong token gives 401, a foreign Origin or Host gives 403, and a
  // matching Origin or none at all gives 200.
  const std::vector<Case> cases = {
      {"no token", httpRequest(port, "POST", "/__verdalis/call", "Content-Type: application/json\r\n", body), 401},
      {"wrong token", callOperation(port, std::string(64, 'd'), body), 401},
      {"foreign origin", callOperation(port, token, body, "Origin: http://evil.example\r\n"), 403},
      {"foreign host",
       httpRequest(port, "POST", "/__verdalis/call",
                   "Content-Type: application/json\r\nX-Verdalis-Token: " + token + "\r\n", body, "evil.example"),
       403},
      {"own origin", callOperation(port, token, body, "Origin: http://" + host + "\r\n"), 200},
      {"no origin (curl)", callOperation(port, token, body), 200},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reply.status, c.status) << c.name;
  // The last case succeeds, so its body must hold ok true and the echoed args under result.
  EXPECT_EQ(json::parse(cases.back().reply.body), (json{{"ok", true}, {"result", {1, "two"}}}));
}

TEST_F(ServeFixture, AnswersCarryResultsOrErrors) {
  EXPECT_EQ(json::parse(callOperation(port, token, R"({"op":"fail","args":[]})").body),
            (json{{"ok", false}, {"error", {{"code", "host"}, {"message", "bad note id"}}}}));
  // An operation name the dispatcher does not know is answered with the error code
  // unknown_operation.
  EXPECT_EQ(json::parse(callOperation(port, token, R"({"op":"nope"})").body)["error"]["code"], "unknown_operation");
  // A call without args is answered with an empty array, so args is optional.
  EXPECT_EQ(json::parse(callOperation(port, token, R"({"op":"echo"})").body)["result"], json::array());
  // Each body breaks a different rule: it is empty, not JSON, not an object, has a non-string op,
  // or has non-array args; every one must give 400.
  for (const std::string bad : {"", "not json", "[]", R"({"op":1})", R"({"op":"echo","args":{}})"}) {
    EXPECT_EQ(callOperation(port, token, bad).status, 400) << bad;
  }
  // A POST without a JSON Content-Type gets 415 even though its token is valid.
  EXPECT_EQ(httpRequest(port, "POST", "/__verdalis/call", "X-Verdalis-Token: " + token + "\r\n", "{}").status, 415);
  // GET on the call path is 405, even with a valid token in the query.
  EXPECT_EQ(httpRequest(port, "GET", "/__verdalis/call?token=" + token).status, 405);
}

TEST_F(ServeFixture, EventsReachAnOpenStreamInOrder) {
  // The reader returns only after the response headers arrive, so the stream is already open when
  // the operation below emits.
  test::EventStreamReader events(port, token);
  EXPECT_EQ(events.headers().status, 200);
  EXPECT_EQ(events.headers().headers.at("content-type"), "text/event-stream");
  // The call returns only after the later handler replied, and by then that handler has already
  // emitted test:event.
  EXPECT_EQ(json::parse(callOperation(port, token, R"({"op":"later","args":["a"]})").body)["result"], "done");
  dispatcher.emit("second", json{{"n", 2}});
  // Both events arrive as data blocks holding name and payload, in the order they were emitted.
  EXPECT_EQ(json::parse(events.next().value()), (json{{"name", "test:event"}, {"payload", {{"text", "a"}}}}));
  EXPECT_EQ(json::parse(events.next().value()), (json{{"name", "second"}, {"payload", {{"n", 2}}}}));
}

TEST_F(ServeFixture, EventStreamsNeedTheTokenToo) {
  // No token at all gives 401, while a valid token with a foreign Origin gives 403, just as for
  // calls.
  EXPECT_EQ(httpRequest(port, "GET", "/__verdalis/events").status, 401);
  EXPECT_EQ(httpRequest(port, "GET", "/__verdalis/events?token=" + token, "Origin: http://evil.example\r\n").status,
            403);
}

TEST_F(ServeFixture, TheTokenInTheAddressBecomesASessionCookie) {
  auto first = httpRequest(port, "GET", "/?token=" + token + "&note=abc");
  EXPECT_EQ(first.status, 303);
  // The redirect drops only the token parameter and keeps note=abc.
  EXPECT_EQ(first.headers.at("location"), "/?note=abc");
  const std::string setCookie = first.headers.at("set-cookie");
  EXPECT_NE(setCookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(setCookie.find("SameSite=Strict"), std::string::npos);
  // The cookie value is the part of Set-Cookie before the first semicolon, resent as a Cookie
  // header.
  const std::string cookie = "Cookie: " + setCookie.substr(0, setCookie.find(';')) + "\r\n";

  auto page = httpRequest(port, "GET", "/", cookie);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<!doctype html><title>t</title>");
  EXPECT_EQ(page.headers.at("content-type"), "text/html; charset=utf-8");
  const std::string policy = page.headers.at("content-security-policy");
  EXPECT_NE(policy.find("script-src 'self'"), std::string::npos);
  // Styles a library injects carry this launch's nonce; inline styles stay refused.
  EXPECT_NE(policy.find("style-src 'self' 'nonce-" + styleNonce() + "'"), std::string::npos);
  EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos);
  // Without a cookie or token the page is 401, and a wrong token in the address is 401 rather than
  // a redirect.
  EXPECT_EQ(httpRequest(port, "GET", "/").status, 401);
  EXPECT_EQ(httpRequest(port, "GET", "/?token=wrong").status, 401);
}

TEST_F(ServeFixture, ServesThePageFilesAndTheHostScripts) {
  // Page files accept the token in the X-Verdalis-Token header as well as in the cookie.
  const std::string auth = "X-Verdalis-Token: " + token + "\r\n";
  auto js = httpRequest(port, "GET", "/assets/app.js", auth);
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.headers.at("content-type"), "text/javascript; charset=utf-8");
  auto boot = httpRequest(port, "GET", "/__verdalis/boot.js", auth);
  EXPECT_NE(boot.body.find(R"("transport":"http")"), std::string::npos);
  EXPECT_NE(boot.body.find("meta.name = \"csp-nonce\";\n  meta.content = \"" + styleNonce() + "\";"), std::string::npos)
      << "the page learns the nonce from boot.js alone";
  // boot.js carries the per-launch nonce, and no-store is expected on it.
  EXPECT_EQ(boot.headers.at("cache-control"), "no-store");
  EXPECT_EQ(httpRequest(port, "GET", "/__verdalis/runtime.js", auth).body, "export const transport = \"http\";\n");
  // Unknown files, dot-dot segments in plain or percent-encoded form, and backslashes all answer
  // 404 instead of reaching index.html.
  for (const std::string missing : {"/nope.js", "/assets/../index.html", "/assets/%2e%2e/index.html", "/a\\b"}) {
    EXPECT_EQ(httpRequest(port, "GET", missing, auth).status, 404) << missing;
  }
  // Any method but GET on a page file gives 405.
  EXPECT_EQ(httpRequest(port, "DELETE", "/index.html", auth).status, 405);
}

TEST_F(ServeFixture, MalformedRequestsAreDroppedAndTheServerCarriesOn) {
  // The three inputs are a line with no method or version, a negative Content-Length, and a
  // 20000-character target.
  const std::vector<std::string> malformed = {"garbage\r\n\r\n",
                                              "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n",
                                              "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n"};
  for (const std::string& raw : malformed) {
    const int fd = test::connectLoopback(port);
    test::sendAll(fd, raw);
    // Waits until the server closes the connection or five seconds pass; any reply is ignored.
    test::readSome(fd, std::chrono::seconds(5), true);
    ::close(fd);
  }
  // A normal call afterwards shows the server kept serving.
  EXPECT_EQ(callOperation(port, token, R"({"op":"echo","args":[]})").status, 200);
}

TEST_F(ServeFixture, StopEndsStreamsAndRefusesNewConnections) {
  auto events = std::make_unique<test::EventStreamReader>(port, token);
  // Stop gets 500 ms to wind down, and the open stream must end within the reader's two-second
  // wait, where next returns nullopt on close or timeout.
  server->stop(std::chrono::milliseconds(500));
  EXPECT_EQ(events->next(std::chrono::seconds(2)), std::nullopt);
  // After stop, connecting must fail, which makes connectLoopback throw.
  EXPECT_THROW(test::connectLoopback(port), std::runtime_error);
}

}  // namespace
}  // namespace vd::host::serve
