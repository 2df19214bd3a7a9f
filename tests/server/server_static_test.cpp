// Static hosting of the update folder: files only, GET and HEAD only, never outside the folder.
#include "tests/server/support/server_env.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vd::test {
namespace {

// Symlinks inside the folder point to a file and a folder outside it, and must not be followed.
TEST(ServerStatic, ServesFilesOfTheFolderAndNothingElse) {
  auto& env = serverEnv();
  const auto root = env.staticDir.path();
  std::filesystem::create_directories(root / "bundles");
  std::ofstream(root / "manifest.json") << R"({"version":"1.2.3"})";
  std::ofstream(root / "bundles" / "ui 1.zip") << std::string(300000, 'z');
  TempDir outside;
  std::ofstream(outside / "secret.txt") << "secret";
  std::filesystem::create_symlink(outside / "secret.txt", root / "link.txt");
  std::filesystem::create_symlink(outside.path(), root / "linkdir");

  HttpClient http;
  const std::string base = env.server->url() + "/updates/";
  const auto manifest = http.request("GET", base + "manifest.json");
  EXPECT_EQ(manifest.status, 200);
  EXPECT_EQ(manifest.body, R"({"version":"1.2.3"})");
  EXPECT_EQ(manifest.header("content-type"), "application/json");
  // %20 decodes to the space in "ui 1.zip".
  const auto bundle = http.request("GET", base + "bundles/ui%201.zip");
  EXPECT_EQ(bundle.status, 200);
  EXPECT_EQ(bundle.body.size(), 300000u);
  // HEAD reports the full length but sends no body.
  const auto head = http.request("HEAD", base + "bundles/ui%201.zip");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), "300000");
  EXPECT_TRUE(head.body.empty());

  // Covers the folder itself, missing files, plain and encoded parent steps, a dot segment, a
  // doubled slash, both symlinks, NUL bytes and backslashes.
  for (const std::string path : {"", "bundles", "bundles/", "missing.json", "../server.json", "%2e%2e/x",
                                 "bundles/..%2fmanifest.json", "bundles/%2e%2e/manifest.json", "./manifest.json",
                                 "bundles//ui%201.zip", "link.txt", "linkdir/secret.txt", "%00", "manifest.json%00.txt",
                                 "..\\manifest.json", "%5c..%5cmanifest.json"}) {
    SCOPED_TRACE(path);
    const auto reply = http.request("GET", base + path);
    EXPECT_EQ(reply.status, 404);
    // Besides the 404, no reply may carry the content of the file outside the folder.
    EXPECT_EQ(reply.body.find("secret"), std::string::npos);
  }
  // Only GET and HEAD are served; other methods get 405.
  EXPECT_EQ(http.request("POST", base + "manifest.json", {}, "x").status, 405);
  EXPECT_EQ(http.request("DELETE", base + "manifest.json").status, 405);
}

}  // namespace
}  // namespace vd::test
