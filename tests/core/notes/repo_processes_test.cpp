// Two processes on one profile (the main window and a note window): a write in either shows in
// the other's view after its delayed reload, with no reload asked for by hand.
#include "core/bridge/dispatcher.h"
#include "core/notes/repo.h"
#include "core/shell/local_session.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace vd::notes {
namespace {

class RepoProcesses : public ::testing::Test {
 protected:
  // Opens this process's session on an empty profile. The peer program, started as a child, opens
  // the same profile as the second process.
  void SetUp() override {
    engine.runSync([&] {
      auto opened = shell::LocalSession::open(profile.path(), engine, SystemClock::instance(), dispatcher);
      ASSERT_TRUE(opened.ok()) << opened.error().message;
      session = std::move(*opened);
    });
  }
  void TearDown() override {
    engine.runSync([&] { session.reset(); });
  }
  // Reads this process's in-memory view of the note and gives an empty title while the note is
  // still unknown.
  std::string peerTitle(const std::string& id) {
    std::string title;
    engine.runSync([&] {
      const NoteSummary* n = session->repo().peekNote(id);
      title = n ? n->title : "";
    });
    return title;
  }

  vd::test::TempDir profile;
  Engine engine;
  bridge::Dispatcher dispatcher;
  std::unique_ptr<shell::LocalSession> session;
  const std::string peer = vd::test::builtProgram("tests/core/notes/repo_peer");
};

TEST_F(RepoProcesses, AWriteInOneProcessReachesTheOthersView) {
  auto child = vd::test::Subprocess::start(peer, {profile.path().string(), "create", "From the other window"});
  const auto line = child.readLine();
  ASSERT_TRUE(line && line->starts_with("created ")) << line.value_or("(no output)");
  // Skips the eight characters of "created " to leave the id.
  const std::string id = line->substr(8);
  EXPECT_EQ(child.wait(), 0);

  // Polls every 20 ms for up to 10 s, because the note only appears after this process's delayed
  // reload and nothing asks for one.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (peerTitle(id).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(peerTitle(id), "From the other window");
}

TEST_F(RepoProcesses, TheOtherProcessSeesThisOnesWrite) {
  auto child = vd::test::Subprocess::start(peer, {profile.path().string(), "watch", "From the main window"});
  // Waiting for "ready" ensures the child's subscription exists before the note is written.
  ASSERT_EQ(child.readLine(), "ready");
  std::string created;
  std::promise<void> done;
  engine.runSync([&] {
    session->repo().createNote({{"title", "From the main window"}}, [&](Result<json> row) {
      if (row.ok()) created = (*row)["id"];
      done.set_value();
    });
  });
  // The note's id is known only once the create callback has run.
  done.get_future().wait();
  EXPECT_EQ(child.readLine(), "seen " + created);
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace vd::notes
