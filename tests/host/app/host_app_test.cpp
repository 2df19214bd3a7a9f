/*
 * Drives App through a recording Shell and a real bridge Dispatcher, checking which ids and URLs
 * it passes to the shell, which deep links become auth-callback events, and what its registered
 * operations answer when called by name. Most tests call startup first, because App needs the
 * shell for these calls; calls made before startup are checked to do nothing. The fixture
 * subscribes to the dispatcher before any step, so every emitted event is captured in order.
 */
#include "host/app/app.h"

#include "core/bridge/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace vd::host {
namespace {

// Records what the App asked of its front.
class RecordingShell final : public Shell {
 public:
  // Raise calls are counted, and the other two calls record their arguments and succeed, so any
  // refusal seen by a test comes from App.
  void raise() override { ++raised; }
  Result<void> openInBrowser(const std::string& url) override {
    opened.push_back(url);
    return okResult();
  }
  Result<void> openNoteWindow(const std::string& noteId, const std::string& workspaceId) override {
    // Stored as "note|workspace" so one vector comparison checks both ids and the order of calls.
    notes.push_back(noteId + "|" + workspaceId);
    return okResult();
  }
  std::atomic<int> raised{0};
  std::vector<std::string> opened;
  std::vector<std::string> notes;
};

struct AppFixture : ::testing::Test {
  // dispatcher is declared before app, so it is already constructed when App is given it here.
  explicit AppFixture(std::vector<std::string> args = {}) : app(dispatcher, std::move(args)) {
    dispatcher.subscribe([this](const std::string& name, const json& payload) { events.emplace_back(name, payload); });
  }
  bridge::Dispatcher dispatcher;
  App app;
  RecordingShell shell;
  std::vector<std::pair<std::string, json>> events;
};

// A well-formed lowercase UUID, used as the valid id throughout.
constexpr const char* kId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

TEST_F(AppFixture, OpenNoteWindowChecksBothIdsBeforeStartingAnything) {
  app.startup(shell);
  struct Case {
    std::string note, workspace, error;
  };
  // An empty workspace and uppercase hex are accepted. Each refused case breaks the UUID form in
  // one way: a non-hex digit, a missing hyphen, a short length, an empty string, or a trailing
  // space.
  const std::vector<Case> cases = {
      {kId, "", ""},
      {"3F2504E0-4F89-41D3-9A0C-0305E82C3301", kId, ""},
      {"3f2504e0-4f89-41d3-9a0c-0305e82c330g", "", "bad note id"},
      {"3f2504e0-4f89-41d3-9a0c00305e82c3301", "", "bad note id"},
      {"3f2504e0-4f89-41d3-9a0c-0305e82c330", "", "bad note id"},
      {"", "", "bad note id"},
      {kId, "not-a-uuid", "bad workspace id"},
      {kId, std::string(kId) + " ", "bad workspace id"},
  };
  for (const auto& c : cases) {
    auto r = app.openNoteWindow(c.note, c.workspace);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.note;
    } else {
      ASSERT_FALSE(r.ok()) << c.note;
      EXPECT_EQ(r.error().message, c.error);
    }
  }
  // Only the two accepted calls reach the shell, so refused ids never open a window.
  EXPECT_EQ(shell.notes, (std::vector<std::string>{std::string(kId) + "|",
                                                   "3F2504E0-4F89-41D3-9A0C-0305E82C3301|" + std::string(kId)}));
}

TEST_F(AppFixture, OpenInBrowserAllowsOnlyWebAndMailLinks) {
  // Before startup there is no shell, so the call is refused.
  auto early = app.openInBrowser("https://example.com");
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().message, "app not ready");
  app.startup(shell);
  struct Case {
    std::string url, error;
  };
  // Scheme matching ignores case and only http, https and mailto pass; a control character is
  // reported with its own message.
  const std::vector<Case> cases = {
      {"https://example.com/a?b#c", ""},
      {"HTTP://example.com", ""},
      {"MAILTO:someone@example.com", ""},
      {"file:///etc/passwd", "unsupported url scheme"},
      {"javascript:alert(1)", "unsupported url scheme"},
      {"verdalis://x", "unsupported url scheme"},
      {"example.com", "unsupported url scheme"},
      {"https://exa\nmple.com", "invalid url: control character"},
  };
  for (const auto& c : cases) {
    auto r = app.openInBrowser(c.url);
    EXPECT_EQ(r.ok() ? "" : r.error().message, c.error) << c.url;
  }
  // The URL goes out unchanged.
  EXPECT_EQ(shell.opened,
            (std::vector<std::string>{"https://example.com/a?b#c", "HTTP://example.com", "MAILTO:someone@example.com"}));
}

TEST_F(AppFixture, DeepLinksBecomeAuthCallbacksOnlyAfterStartup) {
  // Before startup the link is dropped, not queued: it never appears, even after startup.
  app.emitCallbackFromURL("verdalis://cb?code=early");
  EXPECT_TRUE(events.empty());
  app.startup(shell);
  // Of these arguments only the two custom-scheme links without control characters emit; the https
  // link and the flag arguments are ignored here. A bare "verdalis:" still emits a payload.
  app.handleLaunchArgs({"verdalis:", "--note", "x", "https://x?code=ignored", "verdalis:bad\nlink",
                        "verdalis://callback?code=X&state=Y&integration=drive"});
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "auth-callback");
  // Fields absent from the link are still present in the payload as empty strings.
  for (const auto& field : {"code", "state", "error", "errorDescription", "integration", "service"}) {
    EXPECT_EQ(events[0].second[field], "") << field;
  }
  EXPECT_EQ(events[1].second["code"], "X");
  EXPECT_EQ(events[1].second["state"], "Y");
  EXPECT_EQ(events[1].second["integration"], "drive");
  // Each emitted callback raises the window once; startup itself does not.
  EXPECT_EQ(shell.raised, 2);

  // emitCallbackFromURL itself accepts web callbacks, and ignores every other scheme.
  app.emitCallbackFromURL("HTTPS://127.0.0.1:52847/callback?code=W");
  app.emitCallbackFromURL("ftp://x?code=no");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].second["code"], "W");
}

TEST_F(AppFixture, SecondInstanceRaisesThenHandlesItsLinks) {
  app.startup(shell);
  app.onSecondInstance({"--profile", "/x", "verdalis://cb?code=2"});
  EXPECT_EQ(shell.raised, 2);  // once for the launch, once for the event
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second["code"], "2");
}

TEST(App, NoteWindowInfoFollowsTheLaunchArguments) {
  bridge::Dispatcher d;
  // Without --note there is no note window, so the info is an empty object even when a workspace
  // is given.
  EXPECT_EQ(App(d, {"--workspace", kId}).noteWindowInfo(), json::object());
  EXPECT_EQ(App(d, {"--note", kId}).noteWindowInfo(), (json{{"note", kId}, {"workspace", ""}}));
  // The --name=value form is parsed too, and these ids are not validated.
  EXPECT_EQ(App(d, {"--note=a", "--workspace=b"}).noteWindowInfo(), (json{{"note", "a"}, {"workspace", "b"}}));

  App app(d, {});
  // setNoteWindow stores its arguments unchecked, unlike openNoteWindow.
  app.setNoteWindow("unchecked", "");
  EXPECT_EQ(app.noteWindowInfo(), (json{{"note", "unchecked"}, {"workspace", ""}}));
}

TEST_F(AppFixture, BoundOperationsThroughTheDispatcher) {
  // Operations are registered before startup, and all calls below are made after it.
  app.registerOperations();
  app.startup(shell);
  EXPECT_EQ(dispatcher.callSync("Platform").value(), "linux");
  EXPECT_EQ(dispatcher.callSync("AuthRedirectURL").value(), "http://127.0.0.1:52847/callback");
  // The port is fixed, so another program on this machine (a test running beside this one) may
  // hold it: then the answer is the listen failure, never a crash or another port.
  const auto listener = dispatcher.callSync("StartAuthListener");
  if (listener.ok()) {
    EXPECT_EQ(listener.value(), "http://127.0.0.1:52847/callback");
  } else {
    EXPECT_NE(listener.error().message.find("cannot listen on 127.0.0.1:52847"), std::string::npos)
        << listener.error().message;
  }
  // Arguments travel as a JSON array in parameter order; the one-element call below, with the
  // workspace id missing, is refused.
  EXPECT_EQ(dispatcher.callSync("OpenNoteWindow", json::array({"x", ""})).error().message, "bad note id");
  EXPECT_FALSE(dispatcher.callSync("OpenNoteWindow", json::array({kId})).ok());
  // Setting through the dispatcher changes what NoteWindowInfo returns next.
  EXPECT_TRUE(dispatcher.callSync("SetNoteWindow", json::array({"n", "w"})).ok());
  EXPECT_EQ(dispatcher.callSync("NoteWindowInfo").value(), (json{{"note", "n"}, {"workspace", "w"}}));
  EXPECT_EQ(dispatcher.callSync("OpenInBrowser", json::array({"file:///x"})).error().message,
            "unsupported url scheme");
}

}  // namespace
}  // namespace vd::host
