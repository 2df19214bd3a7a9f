/*
 * Builds one shared test environment the first time it is asked for: a database cluster, a server
 * process using it and a direct database pool. A mutex guards the creation, and a gtest global
 * environment tears everything down after the last test.
 */
#include "tests/server/support/server_env.h"

#include "server/crypto_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace vd::test {
namespace {

std::unique_ptr<ServerEnv> g_env;
std::mutex g_mu;

class StopServerEnv : public ::testing::Environment {
 public:
  void TearDown() override {
    std::lock_guard lock(g_mu);
    if (!g_env) return;
    // Tear-down order: the direct pool and the server are closed while the cluster they connect to
    // is still running.
    g_env->db.reset();
    g_env->server.reset();
    g_env->pg.reset();
    g_env.reset();
  }
};

[[maybe_unused]] const auto* g_registered = ::testing::AddGlobalTestEnvironment(new StopServerEnv);

}  // namespace

ServerEnv& serverEnv() {
  std::lock_guard lock(g_mu);
  if (!g_env) {
    auto env = std::make_unique<ServerEnv>();
    env->pg = PgCluster::start();
    ServerOptions options;
    options.redirectUrls = {kAllowedWebCallback};
    options.staticDir = env->staticDir.path().string();
    env->server = ServerProcess::start(env->pg->conninfo(), options);
    auto db = server::Database::open(env->pg->conninfo(), 4);
    if (!db.ok()) throw std::runtime_error("cannot open the test database: " + db.error().message);
    env->db = std::move(*db);
    g_env = std::move(env);
  }
  return *g_env;
}

std::string uniqueEmail() {
  static std::atomic<int> counter{0};
  std::string tag = server::randomToken(6);
  std::transform(tag.begin(), tag.end(), tag.begin(), [](unsigned char c) { return std::tolower(c); });
  // A process-wide counter plus a random lower-case tag makes every address new, within this run
  // and across runs on one database.
  return "user" + std::to_string(++counter) + "-" + tag + "@example.test";
}

Session newAccount(BackendClient& client, const std::string& password) {
  return client.signIn(uniqueEmail(), password, "sign_up");
}

}  // namespace vd::test
