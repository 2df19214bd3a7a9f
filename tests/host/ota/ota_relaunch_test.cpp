// The real host (`verdalis serve`) against an update service on loopback, across relaunches:
// a newer signed bundle is staged and announced, served from the next launch on, confirmed by
// the page's readiness report; a bundle that never reports ready is rolled back at the launch
// after and never served or downloaded again.
#include "host/ota/manifest.h"
#include "host/ota/state.h"
#include "tests/host/ota/ota_testkit.h"
#include "tests/host/serve/http_test_client.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace vd::ota {
namespace {

namespace fs = std::filesystem;

#ifndef VERDALIS_TEST_OTA_KEY
#define VERDALIS_TEST_OTA_KEY ""
#define VERDALIS_TEST_EMBEDDED_BUILT_AT 0
#endif

const fs::path kTestKey = fs::path(VERDALIS_SOURCE_DIR) / "tests/host/ota/data/test-signing-key.pem";

// One running `verdalis serve`, reached like the page reaches it.
class Host {
 public:
  Host(const fs::path& profile, const std::vector<std::string>& env)
      : process_(vd::test::Subprocess::start(vd::test::builtProgram("host/verdalis"),
                                             {"serve", "--profile", profile.string()}, env)) {
    const std::string url = process_.readLine().value_or("");
    const auto colon = url.find(':', 7);
    const auto slash = url.find('/', colon);
    port_ = static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1, slash - colon - 1)));
    token_ = url.substr(url.find("token=") + 6);
  }
  ~Host() { stop(); }
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    process_.kill(SIGTERM);
    EXPECT_EQ(process_.wait(), 0);
  }
  json call(const std::string& op) {
    auto reply = vd::test::callOperation(port_, token_, json{{"op", op}, {"args", json::array()}}.dump());
    const json body = json::parse(reply.body, nullptr, false);
    EXPECT_TRUE(body.is_object() && body.value("ok", false)) << op << ": " << reply.body;
    return body.is_object() ? body.value("result", json()) : json();
  }
  vd::test::HttpReply get(const std::string& path) {
    return vd::test::httpRequest(port_, "GET", path, "X-Verdalis-Token: " + token_ + "\r\n");
  }
  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }

 private:
  vd::test::Subprocess process_;
  std::uint16_t port_ = 0;
  std::string token_;
  bool stopped_ = false;
};

TEST(OtaRelaunch, StagedBundleIsPromotedConfirmedAndRolledBack) {
  test::SigningKey key(kTestKey);
  if (key.publicHex() != VERDALIS_TEST_OTA_KEY) {
    GTEST_SKIP() << "this build trusts another update-signing key (set VERDALIS_OTA_PUBLIC_KEY to "
                 << key.publicHex() << ", as the debug preset does)";
  }
  vd::test::TempDir dir;
  test::LoopbackServer service;
  const fs::path root = dir / "ota";
  const std::vector<std::string> env = {"VERDALIS_OTA_HOME=" + root.string(),
                                        "VERDALIS_OTA_MANIFEST= " + service.url("/manifest.json") + " "};

  const fs::path zip = dir / "bundle.zip";
  test::writeZip(zip, {{"dist/index.html", "<!doctype html><p>bundle 1.2.0</p>"},
                       {"dist/assets/only-in-bundle.js", "bundle script"}});
  const OtaManifest manifest = test::signedManifest(key, "1.2.0", service.url("/bundle.zip"), test::sha256File(zip),
                                                    VERDALIS_TEST_EMBEDDED_BUILT_AT + 60);
  service.serveFile("/bundle.zip", zip);

  // First launch: the service has nothing yet; once the page listens, a check finds 1.2.0.
  {
    Host host(dir / "profile", env);
    vd::test::EventStreamReader events(host.port(), host.token());
    service.serveText("/manifest.json", manifestJson(manifest));
    EXPECT_EQ(host.call("OtaCheckNow"),
              (json{{"native", "0.1.0"}, {"ui", "0.1.0"}, {"staged", "1.2.0"}, {"ready", true}, {"source", "embedded"}}));
    EXPECT_EQ(events.next(), json({{"name", "ota-available"}, {"payload", "1.2.0"}}).dump());
    EXPECT_EQ(host.get("/").body.find("bundle 1.2.0"), std::string::npos);  // staged, not served
  }
  EXPECT_EQ(loadState(root), (OtaState{"", "", "1.2.0", {}, ""}));

  // Second launch: promoted and served over the built-in files; the page confirms it.
  {
    Host host(dir / "profile", env);
    auto index = host.get("/");
    EXPECT_EQ(index.status, 200);
    EXPECT_NE(index.body.find("bundle 1.2.0"), std::string::npos);
    EXPECT_NE(index.headers["content-security-policy"], "");
    EXPECT_EQ(host.get("/assets/only-in-bundle.js").body, "bundle script");
    EXPECT_EQ(host.get("/__verdalis/runtime.js").status, 200);  // the host's own script
    EXPECT_EQ(host.get("/../../state.json").status, 404);
    EXPECT_EQ(host.call("OtaStatus")["source"], "ota");
    EXPECT_EQ(loadState(root).bootPending, "1.2.0");
    host.call("OtaReady");
    EXPECT_EQ(loadState(root), (OtaState{"1.2.0", "", "", {}, ""}));
  }

  // Third launch: served again and pending again, but the page never reports ready.
  {
    Host host(dir / "profile", env);
    EXPECT_NE(host.get("/").body.find("bundle 1.2.0"), std::string::npos);
  }
  EXPECT_EQ(loadState(root), (OtaState{"1.2.0", "", "", {}, "1.2.0"}));

  // Fourth launch: rolled back to the built-in files, never served or downloaded again.
  const int downloads = service.hits("/bundle.zip");
  {
    Host host(dir / "profile", env);
    EXPECT_EQ(host.get("/").body.find("bundle 1.2.0"), std::string::npos);
    EXPECT_EQ(host.call("OtaCheckNow")["staged"], "");
  }
  EXPECT_EQ(loadState(root), (OtaState{"", "", "", {"1.2.0"}, ""}));
  EXPECT_EQ(service.hits("/bundle.zip"), downloads);
}

}  // namespace
}  // namespace vd::ota
