/*
 * Tests SingleInstance. The first launch for a folder and name becomes the primary, and a later
 * launch hands its arguments to it over a Unix socket and gets back the primary's reply. acquire
 * returns either Primary, holding the instance, or Handed, holding the reply. A later launch waits
 * until the primary has called serve with a handler. The tests play both roles in one process, and
 * they also speak to the socket directly to exercise stale socket files and malformed messages.
 */
#include "host/platform/single_instance.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <future>
#include <mutex>

namespace vd::host::platform {
namespace {

using Acquired = std::variant<SingleInstance::Primary, SingleInstance::Handed>;

// Unwraps a Primary result. It records a test failure and returns null when acquire failed or
// handed off instead, so callers can assert on the pointer.
std::unique_ptr<SingleInstance> primary(Result<Acquired> r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  auto* p = r.ok() ? std::get_if<SingleInstance::Primary>(&*r) : nullptr;
  EXPECT_NE(p, nullptr);
  return p ? std::move(p->instance) : nullptr;
}

// flock locks belong to an open file, so one process can play both launches.
TEST(SingleInstance, SecondLaunchHandsItsArgumentsToTheFirst) {
  test::TempDir dir;
  auto first = primary(SingleInstance::acquire(dir / "run", "app.verdalis.desktop", {"unused"}));
  ASSERT_TRUE(first);
  std::mutex mu;
  std::vector<std::vector<std::string>> received;
  // The handler is called from the primary's listener while this thread later reads received, so
  // both sides go through mu.
  first->serve([&](const std::vector<std::string>& args) {
    std::lock_guard lock(mu);
    received.push_back(args);
    return std::string("{\"url\":\"x\"}\nsecond line");
  });

  // The arguments include a URL with a query, a non-ASCII character, a newline and quotes, so they
  // must arrive byte for byte.
  const std::vector<std::string> args = {"--profile", dir.path().string(), "verdalis://cb?code=1", "é\n\"quoted\""};
  auto second = SingleInstance::acquire(dir / "run", "app.verdalis.desktop", args);
  ASSERT_TRUE(second.ok()) << second.error().message;
  auto* handed = std::get_if<SingleInstance::Handed>(&*second);
  ASSERT_NE(handed, nullptr);
  EXPECT_EQ(handed->reply, "{\"url\":\"x\"} second line");  // one line, whatever the handler said
  std::lock_guard lock(mu);
  // Exactly one entry shows the handoff reached the handler once.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], args);
}

TEST(SingleInstance, ASecondLaunchWaitsUntilTheFirstIsReadyToAnswer) {
  test::TempDir dir;
  auto first = primary(SingleInstance::acquire(dir / "run", "id", {}));
  // The second launch starts before serve is called. The 100 ms sleep lets it reach the socket
  // first, so it must wait rather than fail.
  auto second = std::async(std::launch::async, [&] { return SingleInstance::acquire(dir / "run", "id", {"late"}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  first->serve([](const std::vector<std::string>& args) { return args.at(0); });
  auto r = second.get();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(std::get<SingleInstance::Handed>(*r).reply, "late");
}

TEST(SingleInstance, ProfilesAndNamesAreSeparate) {
  // Three primaries at once show the lock is keyed by both the folder and the name.
  test::TempDir a, b;
  auto first = primary(SingleInstance::acquire(a / "run", "id", {}));
  auto otherProfile = primary(SingleInstance::acquire(b / "run", "id", {}));
  auto otherName = primary(SingleInstance::acquire(a / "run", "other", {}));
  EXPECT_TRUE(first && otherProfile && otherName);
}

TEST(SingleInstance, TheLockGoesWithItsHolderAndAStaleSocketIsReplaced) {
  test::TempDir dir;
  auto first = primary(SingleInstance::acquire(dir / "run", "id", {}));
  // Destroying the first instance must release its lock, or the acquire below could not become
  // primary.
  first.reset();
  // A crashed holder leaves its socket file behind; the next holder must not trip on it.
  const auto stale = dir / "run" / "id.sock";
  // Binding a socket at the path and then closing it leaves a socket file that nothing listens on,
  // as a crashed holder would.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, stale.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  auto next = primary(SingleInstance::acquire(dir / "run", "id", {}));
  ASSERT_TRUE(next);
  next->serve([](const std::vector<std::string>&) { return std::string("here"); });
  // The new primary answers here, which shows it replaced the stale file with a live socket.
  auto r = SingleInstance::acquire(dir / "run", "id", {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(std::get<SingleInstance::Handed>(*r).reply, "here");
}

TEST(SingleInstance, LongFolderPathsStillWork) {
  test::TempDir dir;
  // Two 60-character folders push the socket path toward the 108-byte sun_path limit on Linux.
  const auto deep = dir / std::string(60, 'a') / std::string(60, 'b') / "run";
  auto first = primary(SingleInstance::acquire(deep, "app.verdalis.desktop", {}));
  ASSERT_TRUE(first);
  first->serve([](const std::vector<std::string>&) { return std::string("deep"); });
  auto r = SingleInstance::acquire(deep, "app.verdalis.desktop", {});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(std::get<SingleInstance::Handed>(*r).reply, "deep");
}

TEST(SingleInstance, MalformedMessagesAreDroppedAndTheListenerCarriesOn) {
  test::TempDir dir;
  auto first = primary(SingleInstance::acquire(dir / "run", "id", {}));
  int calls = 0;
  first->serve([&](const std::vector<std::string>&) {
    ++calls;
    return std::string("ok");
  });
  // Covers text that is not JSON, args that are not strings or not an array, a top-level array,
  // and a message without its closing newline.
  for (const std::string junk : {"not json\n", "{\"args\": [1]}\n", "[]\n", "{\"args\": \"x\"}\n", "no newline"}) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const auto path = dir / "run" / "id.sock";
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
    ::shutdown(fd, SHUT_WR);
    char buf[8];
    EXPECT_EQ(::read(fd, buf, sizeof buf), 0) << junk;  // closed without an answer
    ::close(fd);
  }
  auto r = SingleInstance::acquire(dir / "run", "id", {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(std::get<SingleInstance::Handed>(*r).reply, "ok");
  // Only the real acquire reached the handler, and the listener still answers after five dropped
  // messages.
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace vd::host::platform
