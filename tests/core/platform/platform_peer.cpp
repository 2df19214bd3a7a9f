// Test helper: another process of the same profile. It prints what it sees, one line each, so a
// test can follow it.
//   channel <profile> <name>         print "ready", then every message received (JSON); answer
//                                    each with {"echo": message} on the same channel
//   post <profile> <name> <json>     post one message and exit
//   kv-watch <profile>               print "ready", then "key=value" (or "key gone") per change
//   kv-set <profile> <key> <value>   set one key and exit
//   lock-hold <profile> <name>       take the lock, print "held", wait to be killed
//   lock-count <profile> <name> <file> <n>
//                                    n times: take the lock, add 1 to the number in file
//                                    (slowly, so unserialised updates would be lost), release
#include "core/platform/channel.h"
#include "core/platform/key_value_store.h"
#include "core/platform/named_lock.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

[[noreturn]] void waitForever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

int fail(const vd::Error& error) {
  std::fprintf(stderr, "%s\n", error.message.c_str());
  return 1;
}

int channel(const std::string& profile, const std::string& name) {
  vd::Engine engine(1);
  auto opened = vd::platform::Channel::open(profile, name, vd::platform::deliverOn(engine));
  if (!opened.ok()) return fail(opened.error());
  auto& ch = *opened.value();
  ch.onMessage([&ch](const vd::json& message) {
    say(message.dump());
    (void)ch.post(vd::json{{"echo", message}});
  });
  say("ready");
  waitForever();
}

int post(const std::string& profile, const std::string& name, const std::string& text) {
  auto opened = vd::platform::Channel::open(profile, name, [](std::function<void()>) {});
  if (!opened.ok()) return fail(opened.error());
  auto posted = opened.value()->post(vd::json::parse(text));
  return posted.ok() ? 0 : fail(posted.error());
}

int kvWatch(const std::string& profile) {
  vd::Engine engine(1);
  auto opened = vd::platform::KeyValueStore::open(profile, vd::platform::deliverOn(engine));
  if (!opened.ok()) return fail(opened.error());
  opened.value()->onChange([](const vd::platform::KeyChange& change) {
    say(change.value ? change.key + "=" + *change.value : change.key + " gone");
  });
  say("ready");
  waitForever();
}

int kvSet(const std::string& profile, const std::string& key, const std::string& value) {
  auto opened = vd::platform::KeyValueStore::open(profile, [](std::function<void()>) {});
  if (!opened.ok()) return fail(opened.error());
  auto set = opened.value()->setItem(key, value);
  return set.ok() ? 0 : fail(set.error());
}

int lockHold(const std::string& profile, const std::string& name) {
  auto lock = vd::platform::NamedLock::acquire(profile, name, std::chrono::minutes(5));
  if (!lock.ok()) return fail(lock.error());
  say("held");
  waitForever();
}

int lockCount(const std::string& profile, const std::string& name, const std::string& file, int n) {
  for (int i = 0; i < n; ++i) {
    auto lock = vd::platform::NamedLock::acquire(profile, name, std::chrono::minutes(1));
    if (!lock.ok()) return fail(lock.error());
    int value = 0;
    std::ifstream(file) >> value;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::ofstream(file, std::ios::trunc) << value + 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto is = [&](const char* mode, std::size_t count) { return args.size() == count && args[0] == mode; };
  if (is("channel", 3)) return channel(args[1], args[2]);
  if (is("post", 4)) return post(args[1], args[2], args[3]);
  if (is("kv-watch", 2)) return kvWatch(args[1]);
  if (is("kv-set", 4)) return kvSet(args[1], args[2], args[3]);
  if (is("lock-hold", 3)) return lockHold(args[1], args[2]);
  if (is("lock-count", 5)) return lockCount(args[1], args[2], args[3], std::stoi(args[4]));
  std::fprintf(stderr, "platform_peer: unknown mode\n");
  return 2;
}
