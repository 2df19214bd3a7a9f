#pragma once
// One window of the program for tests against the reference server: a whole core on a profile
// whose backend.json names the test server, driven through its bridge operations, with the events
// it emitted kept for the test to wait on.
#include "core/shell/core.h"
#include "tests/core/auth/server/auth_server_kit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

namespace vd {

// One window of the program: its core on a profile that names the test server.
class Window {
 public:
  explicit Window(const std::filesystem::path& profile, attachments::LocalFiles* localFiles = nullptr) : profile_(profile) {
    const auto backend = test::testBackend();
    std::ofstream(profile / "backend.json")
        << json{{"url", backend.url}, {"anonKey", backend.anonKey}, {"serviceOrigin", backend.serviceOrigin}}.dump();
    dispatcher_.subscribe([this](const std::string& name, const json& payload) {
      std::lock_guard lock(mu_);
      events_.emplace_back(name, payload);
    });
    auto opened = Core::open({.profileDir = profile, .localFiles = localFiles}, dispatcher_);
    if (!opened.ok()) throw std::runtime_error(opened.error().message);
    core_ = std::move(*opened);
  }

  Result<json> call(const std::string& op, json args = json::array()) { return dispatcher_.callSync(op, args); }
  json ok(const std::string& op, json args = json::array()) {
    auto r = call(op, std::move(args));
    EXPECT_TRUE(r.ok()) << op << ": " << r.error().code << " " << r.error().message;
    return r.ok() ? *r : json();
  }

  // The browser part of a sign-in, then the signed-in start the page asks for.
  json signInAndEnter(const std::string& email, const std::string& action) {
    const std::string url = ok("auth.beginSignIn", {test::kAppCallback});
    ok("auth.completeSignIn", {test::browserSignIn(url, email, action)});
    return ok("auth.enterSignedIn", {""});
  }

  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const auto& note : ok("repo.listNotes")) out.push_back(note["title"]);
    return out;
  }

  // The last payload of the event that satisfies `wanted`, waiting up to 10 s for it.
  json waitForEvent(const std::string& name, const std::function<bool(const json&)>& wanted) {
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard lock(mu_);
        for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
          if (it->first == name && wanted(it->second)) return it->second;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "no " << name << " event as wanted";
    return json();
  }
  void forgetEvents() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  std::filesystem::path profile_;
  bridge::Dispatcher dispatcher_;
  std::mutex mu_;
  std::vector<std::pair<std::string, json>> events_;
  // Declared last, so it goes first: its engine may still emit events while it stops.
  std::unique_ptr<Core> core_;
};

}  // namespace vd
