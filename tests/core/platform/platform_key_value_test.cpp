/*
 * Tests a key-value store shared between processes. A store is opened in a temporary directory,
 * and its change callback feeds an Inbox the test thread waits on. A helper program started in
 * kv-watch or kv-set mode plays the other process. Writes made here must reach the watcher as
 * printed lines, writes made there must arrive here with their full value, and stored bytes must
 * come back exactly as given.
 */
#include "core/platform/key_value_store.h"

#include "tests/core/platform/inbox.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace vd::platform {
namespace {

const std::string kPeer = test::builtProgram("tests/core/platform/platform_peer");

class KeyValueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = KeyValueStore::open(dir.path(), deliverOn(engine));
    // A failed open stops the test before any test body can use a null store.
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    store = std::move(*opened);
    store->onChange([this](const KeyChange& change) { changes.push(change); });
  }

  test::TempDir dir;
  Engine engine{1};
  std::unique_ptr<KeyValueStore> store;
  test::Inbox<KeyChange> changes;
};

TEST_F(KeyValueTest, ChangesAreAnnouncedToTheOtherProcesses) {
  auto watcher = test::Subprocess::start(kPeer, {"kv-watch", dir.path().string()});
  ASSERT_EQ(watcher.readLine(), "ready");
  ASSERT_TRUE(store->setItem("vn:replica", "1700000000000").ok());
  EXPECT_EQ(watcher.readLine(), "vn:replica=1700000000000");
  // An unchanged write is announced nowhere, so the watcher's next line must be the removal.
  ASSERT_TRUE(store->setItem("vn:replica", "1700000000000").ok());  // unchanged: no news
  ASSERT_TRUE(store->removeItem("vn:replica").ok());
  EXPECT_EQ(watcher.readLine(), "vn:replica gone");
  ASSERT_TRUE(store->removeItem("vn:replica").ok());  // already gone: no news
  ASSERT_TRUE(store->setItem("vn-theme", "dark").ok());
  EXPECT_EQ(watcher.readLine(), "vn-theme=dark");
  // This process hears nothing of its own writes.
  EXPECT_FALSE(changes.next(std::chrono::milliseconds(100)).has_value());
}

TEST_F(KeyValueTest, AnotherProcessesWriteIsSeenHereWithItsValue) {
  const std::string big(100'000, 'v');  // larger than any one message
  auto writer = test::Subprocess::start(kPeer, {"kv-set", dir.path().string(), "vn-lang", big});
  // Waiting for the writer to exit means the write has finished before the change is awaited.
  ASSERT_EQ(writer.wait(), 0);
  const auto change = changes.next();
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(change->key, "vn-lang");
  EXPECT_EQ(change->value, big);
  EXPECT_EQ(store->getItem("vn-lang").value(), big);
}

TEST_F(KeyValueTest, StoresTextKeysAndValuesAsGiven) {
  const std::vector<std::pair<std::string, std::string>> items = {
      {"vn-last-user", "3f1c"}, {"e\xcc\x81", ""}, {"quote'\"; DROP TABLE items;--", std::string("nul\0inside", 10)}};
  for (const auto& [key, value] : items) ASSERT_TRUE(store->setItem(key, value).ok());
  for (const auto& [key, value] : items) EXPECT_EQ(store->getItem(key).value(), value) << key;
  EXPECT_EQ(store->keys().value().size(), 3u);
  // A missing key still gives an ok result, holding an empty optional.
  EXPECT_FALSE(store->getItem("missing").value().has_value());
}

}  // namespace
}  // namespace vd::platform
