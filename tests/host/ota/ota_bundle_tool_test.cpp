// The bundle tool end to end: a key, a packed and signed page, and a host-side install of it.
#include "host/ota/install.h"
#include "host/ota/manifest.h"
#include "tests/host/ota/ota_testkit.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vd::ota {
namespace {

namespace fs = std::filesystem;

// Runs the tool; its first line of output and its exit status.
std::pair<std::string, int> runTool(const std::vector<std::string>& args) {
  // Starts the built tool and reads all of its output before waiting, so the child is not left
  // blocked writing to a full pipe. The exit status is -1 when wait gives none.
  auto process = vd::test::Subprocess::start(vd::test::builtProgram("tools/bundle/verdalis-bundle"), args);
  std::string first = process.readLine().value_or("");
  while (process.readLine()) {
  }
  return {first, process.wait().value_or(-1)};
}

TEST(OtaBundleTool, PacksWhatTheHostInstalls) {
  vd::test::TempDir dir;
  const fs::path key = dir / "signing.pem";
  // keygen prints the public key as its first line, 64 characters, in the form that verify and
  // verifyManifest take.
  auto [publicKey, made] = runTool({"keygen", key.string()});
  ASSERT_EQ(made, 0);
  EXPECT_EQ(publicKey.size(), 64u);
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  // The private key file is created owner-only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(runTool({"keygen", key.string()}).second, 0);  // never replaces a key

  test::writeFile(dir / "dist" / "index.html", "<!doctype html>packed");
  test::writeFile(dir / "dist" / "assets" / "app.js", "packed script");
  test::LoopbackServer service;
  // --built-at fixes builtAt, so the manifest check below can compare it exactly.
  const auto packed = runTool({"pack", "--dist", (dir / "dist").string(), "--version", "2.0.1", "--key", key.string(),
                               "--base-url", service.url("/b/"), "--out", (dir / "out").string(), "--built-at",
                               "2000000000"});
  ASSERT_EQ(packed.second, 0);
  // verify prints "ok: <version>" and exits 0 for the manifest and the archive that pack named
  // after the version.
  EXPECT_EQ(runTool({"verify", (dir / "out/manifest.json").string(), publicKey,
                     (dir / "out/verdalis-ui-2.0.1.zip").string()}),
            (std::pair<std::string, int>{"ok: 2.0.1", 0}));
  // A different public key, with no archive given, must fail.
  EXPECT_NE(runTool({"verify", (dir / "out/manifest.json").string(), test::SigningKey().publicHex()}).second, 0);

  auto manifest = parseManifest(test::readFile(dir / "out/manifest.json"));
  ASSERT_TRUE(manifest.ok());
  // The archive URL is the base URL joined with the archive name.
  EXPECT_EQ(manifest->url, service.url("/b/verdalis-ui-2.0.1.zip"));
  EXPECT_EQ(manifest->builtAt, 2000000000);
  ASSERT_TRUE(verifyManifest(*manifest, publicKey).ok());
  service.serveFile("/b/verdalis-ui-2.0.1.zip", dir / "out/verdalis-ui-2.0.1.zip");
  fs::create_directories(dir / "root");
  // installBundle downloads from the loopback service, verifies the archive against the manifest
  // and unpacks it into root/<version>.
  ASSERT_TRUE(installBundle(dir / "root", *manifest).ok());
  EXPECT_EQ(test::readFile(dir / "root/2.0.1/assets/app.js"), "packed script");
}

TEST(OtaBundleTool, RefusesWhatTheHostWouldRefuse) {
  vd::test::TempDir dir;
  const fs::path key = dir / "signing.pem";
  ASSERT_EQ(runTool({"keygen", key.string()}).second, 0);
  test::writeFile(dir / "dist" / "index.html", "<!doctype html>");
  auto pack = [&](const std::string& version, const std::string& baseUrl) {
    return runTool({"pack", "--dist", (dir / "dist").string(), "--version", version, "--key", key.string(),
                    "--base-url", baseUrl, "--out", (dir / "out").string()})
        .second;
  };
  // The tool refuses a two-part version and a plain-http base URL, while the same call with a full
  // version and https succeeds.
  EXPECT_NE(pack("1.2", "https://u.example"), 0);
  EXPECT_NE(pack("1.2.0", "http://u.example"), 0);
  EXPECT_EQ(pack("1.2.0", "https://u.example"), 0);
  // One byte over 30 MiB, the same size the host refuses for a single entry.
  test::writeFile(dir / "dist" / "big.bin", std::string(30 * 1024 * 1024 + 1, 'a'));
  EXPECT_NE(pack("1.2.1", "https://u.example"), 0);
}

}  // namespace
}  // namespace vd::ota
