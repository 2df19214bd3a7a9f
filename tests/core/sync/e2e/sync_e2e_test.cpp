// Two devices of one account syncing through a real verdalis-server and PostgreSQL: the
// production transport, timers and cross-process lock, over loopback HTTP.
#include "core/backend/client.h"
#include "core/store/merge_row.h"
#include "core/store/row.h"
#include "core/sync/sync_engine.h"
#include "tests/server/support/server_env.h"

#include <gtest/gtest.h>

#include <future>

namespace vd::test {
namespace {

// Builds a body with one paragraph holding one text node; the tests compare bodies by building the
// same shape again.
json paragraphDoc(const std::string& text) {
  return {{"type", "doc"},
          {"content", json::array({{{"type", "paragraph"}, {"content", json::array({{{"type", "text"}, {"text", text}}})}}})}};
}

// Lets a test act between the moment a batch is sent and the moment its answer arrives.
class InterceptingTransport final : public sync::SyncTransport {
 public:
  // Only a reference is kept, so the inner transport must outlive this wrapper; Device's
  // destructor resets transport_ before rpc_ for that reason.
  explicit InterceptingTransport(sync::SyncTransport& inner) : inner_(inner) {}
  // A one-shot hook: it fires on the next push only, and never on a pull.
  std::function<void()> beforePush;
  void push(json changes, sync::Answer done) override {
    // std::exchange empties the hook before it runs, so it runs once, and a hook that sets
    // beforePush again arms it for the following push.
    if (auto hook = std::exchange(beforePush, nullptr)) hook();
    inner_.push(std::move(changes), std::move(done));
  }
  void pull(json cursor, std::size_t limit, sync::Answer done) override { inner_.pull(std::move(cursor), limit, std::move(done)); }

 private:
  sync::SyncTransport& inner_;
};

// Every client here uses the same server URL for the first and third settings and the server's
// anon key for the second.
backend::BackendSettings settingsOf(const ServerEnv& env) {
  return {env.server->url(), env.server->anonKey(), env.server->url()};
}

// One device: its own profile folder, database, engine thread and backend client.
class Device {
 public:
  // Every store and sync object is built inside runSync on the device's own engine thread. Only
  // the access token is given to the client, with no refresh function, and the token lambda reads
  // session_, the device's own copy of the session.
  explicit Device(const Session& session) : session_(session) {
    engine_.runSync([&] {
      store_ = store::openDatabase(dir_.path(), store::databaseName(session.userId)).value();
      hlc_ = std::make_unique<store::Hlc>(store_->nodeId(), SystemClock::instance());
      client_ = std::make_shared<backend::BackendClient>(
          settingsOf(serverEnv()), backend::TokenProvider{[this] { return std::optional(session_.accessToken); }, {}});
      rpc_ = std::make_unique<sync::RpcTransport>(engine_, client_);
      transport_ = std::make_unique<InterceptingTransport>(*rpc_);
      timers_ = std::make_unique<sync::EngineTimers>(engine_);
      lock_ = std::make_unique<sync::ProfileRunLock>(engine_, dir_.path());
      sync_ = std::make_unique<sync::SyncEngine>(
          sync::SyncDeps{*store_, *hlc_, SystemClock::instance(), *transport_, *timers_, *lock_, store::NewIdFn(&newUuid), {}}, sync::SyncCallbacks{});
    });
  }
  // The sync engine holds references to the lock, transport, store and clock, so it goes first.
  // The intercepting transport goes before the RPC transport it wraps, and the store is closed
  // last, all on the engine thread. The members left here are released after this body and before
  // engine_ and dir_, which were declared earlier.
  ~Device() {
    engine_.runSync([&] {
      sync_.reset();
      lock_.reset();
      transport_.reset();
      rpc_.reset();
      store_->close();
    });
  }

  // The call blocks the test thread until one run ends. syncOnce starts on the engine thread and
  // its callback fulfils a local promise. A failed run is reported as a test failure and returns
  // zero counters, so a count check after it fails instead of reading an error.
  sync::RunCounters sync() {
    std::promise<Result<sync::RunCounters>> done;
    engine_.post([&] { sync_->syncOnce([&](Result<sync::RunCounters> r) { done.set_value(std::move(r)); }); });
    auto result = done.get_future().get();
    EXPECT_TRUE(result.ok()) << result.error().code << ": " << result.error().message;
    return result.ok() ? *result : sync::RunCounters{};
  }

  // Runs fn(store, hlc) on the engine thread.
  template <typename Fn>
  auto onEngine(Fn fn) {
    using R = decltype(fn(*store_, *hlc_));
    // optional lets R be a type with no default constructor; the value is moved out once runSync
    // has returned.
    std::optional<R> out;
    engine_.runSync([&] { out.emplace(fn(*store_, *hlc_)); });
    return std::move(*out);
  }

  // The first meta element is left empty, and the id is read back from the row that newRow built.
  std::string createNote(const std::string& workspace, const std::string& title, const std::string& text) {
    return onEngine([&](store::Store& st, store::Hlc& hlc) {
      json row = store::newRow("notes", {{"title", title}, {"body", paragraphDoc(text)}, {"body_text", text}},
                               {"", workspace, hlc.tick()}, SystemClock::instance());
      EXPECT_TRUE(st.put("notes", row).ok());
      return row["id"].get<std::string>();
    });
  }
  // A local edit as the note engine makes it: new value, fresh clock, dirty.
  void edit(const std::string& id, const std::string& field, const json& value) {
    engine_.runSync([&] { editOnEngineThread(id, field, value); });
  }
  // This must already be running on the engine thread, as it does inside the beforePush hook. The
  // note must exist. Setting the field's own clock entry is what lets the two devices' edits to
  // different fields merge separately.
  void editOnEngineThread(const std::string& id, const std::string& field, const json& value) {
    json row = store_->get("notes", id).value().value();
    row[field] = value;
    row["clocks"][field] = hlc_->tick();
    row["_dirty"] = 1;
    EXPECT_TRUE(store_->put("notes", row).ok());
  }
  // A missing note comes back as null json, which the delete test relies on.
  json note(const std::string& id) {
    return onEngine([&](store::Store& st, store::Hlc&) { return st.get("notes", id).value().value_or(json()); });
  }
  std::vector<json> notes() {
    return onEngine([&](store::Store& st, store::Hlc&) { return st.all("notes").value(); });
  }
  InterceptingTransport& transport() { return *transport_; }
  const backend::BackendClient& client() const { return *client_; }

 private:
  Session session_;
  TempDir dir_;
  // It is declared before the store and sync members, so it exists before the constructor posts to
  // it and outlives all of them.
  Engine engine_;
  std::unique_ptr<store::Store> store_;
  std::unique_ptr<store::Hlc> hlc_;
  std::shared_ptr<backend::BackendClient> client_;
  std::unique_ptr<sync::RpcTransport> rpc_;
  std::unique_ptr<InterceptingTransport> transport_;
  std::unique_ptr<sync::EngineTimers> timers_;
  std::unique_ptr<sync::ProfileRunLock> lock_;
  std::unique_ptr<sync::SyncEngine> sync_;
};

struct Account {
  Session first, second;
  std::string workspace;
};

// A second sign-in gives the same user a second session. The first workspace id is read with the
// first session's token.
Account newTwoDeviceAccount() {
  BackendClient client = serverEnv().client();
  Account a;
  a.first = newAccount(client);
  a.second = client.signIn(a.first.email, "correct horse battery");
  backend::BackendClient mine(settingsOf(serverEnv()), {[&] { return std::optional(a.first.accessToken); }, {}});
  a.workspace = mine.rpc("my_workspaces", json::object()).value().at(0).at("id");
  return a;
}

TEST(SyncE2E, BackendClientCallsProceduresAndReportsMissingOnes) {
  BackendClient setup = serverEnv().client();
  const Session s = newAccount(setup);
  int refreshes = 0;
  std::string token = "not-a-valid-token";
  backend::BackendClient client(settingsOf(serverEnv()), {[&] { return std::optional(token); },
                                                          [&] {
                                                            ++refreshes;
                                                            token = s.accessToken;
                                                            return std::optional(token);
                                                          }});
  // An expired or bad token is refreshed once and the call goes through.
  auto list = client.rpc("my_workspaces", json::object());
  ASSERT_TRUE(list.ok()) << list.error().message;
  // The bad token was replaced exactly once, and the retried call used the refreshed one.
  EXPECT_EQ(refreshes, 1);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0]["name"], "My Notes") << "a brand-new account has its first workspace";

  // An unknown procedure carries extra.missing = true, which sets it apart from a refused call,
  // where the flag is false.
  auto missing = client.rpc("no_such_procedure", json::object());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, "PGRST202");
  EXPECT_EQ(missing.error().extra["missing"], true);

  backend::BackendClient wrongKey({serverEnv().server->url(), "wrong-key", serverEnv().server->url()}, {});
  auto refused = wrongKey.rpc("my_workspaces", json::object());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "invalid_api_key");
  EXPECT_EQ(refused.error().extra["missing"], false);

  // Nothing is expected to answer on this loopback port, so the failure must surface with the code
  // network.
  backend::BackendClient nowhere({"http://127.0.0.1:9", "k", "http://127.0.0.1:9"}, {});
  EXPECT_EQ(nowhere.rpc("my_workspaces", json::object()).error().code, "network");
}

// Each device edits a different field of the same note. Device one pushes first and two merges on
// pull, and the last sync brings two's merged push back to one, so both end with both values and
// one row.
TEST(SyncE2E, EditsOfDifferentFieldsMergeWithoutAConflictCopy) {
  const Account a = newTwoDeviceAccount();
  Device one(a.first), two(a.second);
  const std::string id = one.createNote(a.workspace, "shopping", "milk");
  EXPECT_EQ(one.sync().pushed, 1u);
  EXPECT_EQ(two.sync().pulled, 1u);

  one.edit(id, "title", "groceries");
  two.edit(id, "pinned", true);
  one.sync();
  EXPECT_EQ(two.sync().conflictCopies, 0u);
  one.sync();
  for (Device* d : {&one, &two}) {
    const json n = d->note(id);
    EXPECT_EQ(n["title"], "groceries");
    EXPECT_EQ(n["pinned"], true);
    EXPECT_EQ(n["_dirty"], 0);
    EXPECT_EQ(d->notes().size(), 1u);
  }
}

// One's body reaches the backend first. Two's push of the same field conflicts, so two keeps the
// backend body in the note and its own text in a copy, and one's final sync pulls that copy.
TEST(SyncE2E, TheSameLineEditedTwiceKeepsTheBackendBodyAndACopy) {
  const Account a = newTwoDeviceAccount();
  Device one(a.first), two(a.second);
  const std::string id = one.createNote(a.workspace, "plan", "meet at noon");
  one.sync();
  two.sync();

  one.edit(id, "body", paragraphDoc("meet at one"));
  two.edit(id, "body", paragraphDoc("meet at two"));
  one.sync();
  const auto counters = two.sync();
  EXPECT_EQ(counters.conflictCopies, 1u);
  one.sync();
  for (Device* d : {&one, &two}) {
    const auto all = d->notes();
    ASSERT_EQ(all.size(), 2u);
    // Store order is not assumed, so the original is found by its id.
    const json& original = all[0]["id"] == id ? all[0] : all[1];
    const json& copy = all[0]["id"] == id ? all[1] : all[0];
    EXPECT_EQ(original["body"], paragraphDoc("meet at one"));
    EXPECT_EQ(copy["title"], "plan" + std::string(store::kConflictCopySuffix));
    EXPECT_EQ(copy["body"], paragraphDoc("meet at two"));
    EXPECT_EQ(copy["_dirty"], 0);
  }
}

// A deletion on one device meets a title edit on the other. Two may end either without the row or
// with it marked deleted, so both outcomes pass.
TEST(SyncE2E, DeleteAgainstEditEndsDeletedEverywhere) {
  const Account a = newTwoDeviceAccount();
  Device one(a.first), two(a.second);
  const std::string id = one.createNote(a.workspace, "old", "text");
  one.sync();
  two.sync();

  one.edit(id, "deleted", true);
  two.edit(id, "title", "still wanted?");
  one.sync();  // the tombstone is acknowledged and leaves this device's database
  EXPECT_TRUE(one.note(id).is_null());
  two.sync();
  one.sync();
  const json there = two.note(id);
  EXPECT_TRUE(there.is_null() || there["deleted"] == true) << there.dump();
  EXPECT_TRUE(one.note(id).is_null());
}

// The push was counted twice, once for the create and once for the edit made in flight, and after
// both the row's version is 2.
TEST(SyncE2E, ARowEditedWhileItsPushIsInFlightGoesAgain) {
  const Account a = newTwoDeviceAccount();
  Device one(a.first), two(a.second);
  const std::string id = one.createNote(a.workspace, "draft", "v1");
  // The hook runs on the engine thread after the batch was built, before the backend answers.
  one.transport().beforePush = [&] { one.editOnEngineThread(id, "title", "draft 2"); };
  // The answer to the first push leaves the row dirty, so the next round sends the edit.
  EXPECT_EQ(one.sync().pushed, 2u);
  EXPECT_EQ(one.note(id)["_dirty"], 0);
  EXPECT_EQ(one.note(id)["version"], 2);
  // The second device sees the edit that was made while the first push was in flight.
  two.sync();
  EXPECT_EQ(two.note(id)["title"], "draft 2");
}

}  // namespace
}  // namespace vd::test
