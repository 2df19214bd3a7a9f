#include "core/platform/channel.h"

#include "tests/core/platform/inbox.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <random>
#include <thread>

namespace vd::platform {
namespace {

const std::string kPeer = test::builtProgram("tests/core/platform/platform_peer");
constexpr const char* kName = "vn:korvel-notes-local";

class ChannelTest : public ::testing::Test {
 protected:
  std::unique_ptr<Channel> openChannel(const std::string& name, test::Inbox<json>& inbox) {
    auto opened = Channel::open(dir.path(), name, deliverOn(engine));
    EXPECT_TRUE(opened.ok());
    opened.value()->onMessage([&inbox](const json& m) { inbox.push(m); });
    return std::move(opened.value());
  }

  test::Subprocess startPeer(const std::string& name) {
    auto peer = test::Subprocess::start(kPeer, {"channel", dir.path().string(), name});
    EXPECT_EQ(peer.readLine(), "ready");
    return peer;
  }

  std::size_t socketCount() {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "run")) n += entry.path().extension() == ".sock";
    return n;
  }

  test::TempDir dir;
  Engine engine{1};
};

TEST_F(ChannelTest, AMessageReachesTheOtherProcessButNeverItsSender) {
  test::Inbox<json> first;
  test::Inbox<json> second;
  auto channel = openChannel(kName, first);
  auto sameProcess = openChannel(kName, second);
  auto peer = startPeer(kName);

  const json message = {{"t", "changed"}, {"tables", {"notes"}}};
  ASSERT_TRUE(channel->post(message).ok());
  EXPECT_EQ(peer.readLine(), message.dump());
  // The peer's answer reaches both channels of this process; our own post reached neither.
  EXPECT_EQ(first.next(), json({{"echo", message}}));
  EXPECT_EQ(second.next(), json({{"echo", message}}));
  EXPECT_FALSE(first.next(std::chrono::milliseconds(200)).has_value());
  EXPECT_FALSE(second.next(std::chrono::milliseconds(1)).has_value());
}

TEST_F(ChannelTest, OnlyChannelsOfTheSameNameReceive) {
  test::Inbox<json> inbox;
  auto other = openChannel("vn:korvel-notes-other", inbox);
  auto channel = openChannel(kName, inbox);
  auto peer = startPeer(kName);
  ASSERT_TRUE(other->post(json{{"n", 1}}).ok());
  ASSERT_TRUE(channel->post(json{{"n", 2}}).ok());
  EXPECT_EQ(peer.readLine(), R"({"n":2})");
}

TEST_F(ChannelTest, DeadAndStoppedProcessesDoNotHoldUpTheOthers) {
  test::Inbox<json> inbox;
  auto channel = openChannel(kName, inbox);
  auto dead = startPeer(kName);
  auto stopped = startPeer(kName);
  auto live = startPeer(kName);
  dead.kill(SIGKILL);
  ASSERT_EQ(dead.wait(), -SIGKILL);
  stopped.kill(SIGSTOP);
  EXPECT_EQ(socketCount(), 4u);  // the dead process left its socket behind

  // More messages than a stopped process's queue holds.
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(channel->post(json{{"n", i}}).ok());
  for (int i = 0; i < 15; ++i) ASSERT_EQ(live.readLine(), json({{"n", i}}).dump());
  EXPECT_EQ(socketCount(), 3u);  // found stale and removed

  // The stopped one, once resumed, has what fitted in its queue, in order.
  // (Its queue also holds the live peer's echoes; skip those.)
  stopped.kill(SIGCONT);
  int expected = 0;
  while (expected < 2) {
    const auto line = stopped.readLine();
    ASSERT_TRUE(line.has_value());
    const json message = json::parse(*line);
    if (!message.contains("echo")) {
      EXPECT_EQ(message, json({{"n", expected}}));
      ++expected;
    }
  }
}

TEST_F(ChannelTest, ClosedChannelsStopDeliveringAndTooLargeMessagesAreRefused) {
  test::Inbox<json> inbox;
  auto channel = openChannel(kName, inbox);
  const auto posted = channel->post(json{{"big", std::string(Channel::kMaxMessageBytes, 'x')}});
  ASSERT_FALSE(posted.ok());
  EXPECT_EQ(posted.error().code, "invalid");
  auto peer = startPeer(kName);
  channel.reset();
  // The peer's socket and ours: once every channel of this process is closed ours is gone.
  EXPECT_EQ(socketCount(), 1u);
}

TEST_F(ChannelTest, MalformedDatagramsAreIgnored) {
  auto peer = startPeer(kName);
  std::string peerSocket;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "run")) peerSocket = entry.path().string();
  ASSERT_LT(peerSocket.size(), sizeof(sockaddr_un::sun_path));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, peerSocket.c_str(), peerSocket.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  const auto sendRaw = [&](const std::string& bytes) {
    // Best effort: a burst may fill the peer's queue.
    (void)::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  };
  std::mt19937 rng(3);
  const std::string valid = R"({"c":"vn:korvel-notes-local","m":{"n":1}})";
  const std::vector<std::string> shapes = {"", "null", "[]", R"({"c":1,"m":2})", R"({"c":"vn:korvel-notes-local"})",
                                           R"({"m":{}})", std::string(200000, '{')};
  for (const auto& shape : shapes) sendRaw(shape);
  for (int i = 0; i < 300; ++i) {
    std::string bytes = valid.substr(0, rng() % valid.size());
    for (auto& c : bytes) {
      if (rng() % 8 == 0) c = static_cast<char>(rng());
    }
    sendRaw(bytes);
    if (i % 8 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::close(fd);
  // Still alive and listening: a proper message gets through and is the first it prints that
  // is not one of the random ones (some random cuts are themselves valid messages).
  test::Inbox<json> inbox;
  auto channel = openChannel(kName, inbox);
  ASSERT_TRUE(channel->post(json{{"last", true}}).ok());
  for (;;) {
    const auto line = peer.readLine();
    ASSERT_TRUE(line.has_value());
    const json printed = json::parse(*line);
    if (printed == json({{"last", true}})) break;
  }
}

}  // namespace
}  // namespace vd::platform
