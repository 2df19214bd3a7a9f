// The serving rule in front of the built-in files, and the static-file answers it gives.
#include "host/ota/bundle_serving.h"
#include "host/ota/install.h"
#include "tests/host/ota/ota_testkit.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vd::ota {
namespace {

namespace fs = std::filesystem;

// The type lookup passed to serveFromBundle knows only .html and .js; for anything else it returns
// application/octet-stream, and the served file's type is then sniffed from its bytes.
std::string byExtension(std::string_view name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  return "application/octet-stream";
}

// The fixture lays out two bundles plus a file outside both, writes a meta record for 1.1.0 and
// saves state naming 1.1.0, then starts a manager with background checks turned off.
class OtaServingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path root = dir_ / "ota";
    test::writeFile(root / "1.1.0" / "index.html", "<!doctype html>bundle index");
    test::writeFile(root / "1.1.0" / "assets" / "app.js", "bundle script");
    // The name has no extension and the bytes begin with the PNG signature, so only sniffing can
    // produce image/png.
    test::writeFile(root / "1.1.0" / "assets" / "picture", std::string("\x89PNG\r\n\x1a\n....", 12));
    test::writeFile(root / "1.0.0" / "index.html", "older bundle");
    test::writeFile(root / "secret.txt", "outside every bundle");
    // The meta builtAt of 2000000000 is later than the embeddedBuiltAt of 1795644352, so the
    // bundle is kept; the test further down raises the embedded value to 2100000000 so that it is
    // discarded.
    test::writeFile(metaPath(root, "1.1.0"), manifestJson({"1.1.0", "0.1.0", "", std::string(64, 'a'), "", 2000000000}));
    ASSERT_TRUE(saveState(root, {"1.1.0", "", "", {}, ""}).ok());
    OtaConfig c;
    c.root = root;
    c.nativeVersion = "0.1.0";
    c.embeddedBuiltAt = 1795644352;
    c.backgroundChecks = false;
    c.readyWait = std::chrono::hours(1);
    mgr_ = std::make_unique<OtaMgr>(c);
    mgr_->start({[](const std::string&) {}, {}, {}});
    ASSERT_EQ(mgr_->served().active, "1.1.0");
  }

  // A nullopt result means the request falls through to the built-in files.
  std::optional<HttpResponse> get(const std::string& path, HeaderList headers = {}, std::string method = "GET") {
    return serveFromBundle(*mgr_, HttpRequest{std::move(method), path, std::move(headers)}, byExtension);
  }

  vd::test::TempDir dir_;
  std::unique_ptr<OtaMgr> mgr_;
};

// A blank path acts as "/", percent escapes are decoded and doubled slashes collapsed. Any path
// that leaves the bundle directory, has a bad escape or a NUL byte, and any method other than GET
// or HEAD falls through.
TEST_F(OtaServingTest, BundleOverlaysAndEverythingElseFallsThrough) {
  struct Case {
    const char* method;
    const char* path;
    const char* body;  // nullptr: left to the built-in files
  } cases[] = {
      {"GET", "/", "<!doctype html>bundle index"},
      {"GET", "  ", "<!doctype html>bundle index"},
      {"GET", "/assets/app.js", "bundle script"},
      {"GET", "/assets/", "<!doctype html>bundle index"},  // a path ending in "/" at any depth
      {"GET", "/deep/er/", "<!doctype html>bundle index"},
      {"GET", "/assets/%61pp.js", "bundle script"},
      {"GET", "//assets/app.js", "bundle script"},
      {"GET", "/wails/runtime.js", nullptr},  // not in the bundle
      {"GET", "/assets", nullptr},             // a folder
      {"GET", "/../1.0.0/index.html", nullptr},
      {"GET", "/../secret.txt", nullptr},
      {"GET", "/%2e%2e/secret.txt", nullptr},
      {"GET", "/assets/..%2f..%2fsecret.txt", nullptr},
      {"GET", "/assets/%zz", nullptr},
      {"GET", "/assets/app.js%00", nullptr},
      {"POST", "/", nullptr},
      {"PUT", "/assets/app.js", nullptr},
      {"DELETE", "/assets/app.js", nullptr},
  };
  for (const auto& c : cases) {
    auto r = get(c.path, {}, c.method);
    if (c.body == nullptr) {
      EXPECT_FALSE(r.has_value()) << c.method << " " << c.path;
    } else {
      ASSERT_TRUE(r.has_value()) << c.method << " " << c.path;
      EXPECT_EQ(r->status, 200) << c.path;
      EXPECT_EQ(r->body, c.body) << c.path;
    }
  }
}

TEST_F(OtaServingTest, StaticFileRules) {
  auto index = get("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->header("content-type"), "text/html; charset=utf-8");
  // 27 is the length of "<!doctype html>bundle index" (15 + 12 characters).
  EXPECT_EQ(index->header("Content-Length"), "27");
  const std::string lastModified = *index->header("Last-Modified");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "ota/1.1.0/index.html").c_str(), &st), 0);
  // Last-Modified comes from the file's modification time in whole seconds.
  EXPECT_EQ(lastModified, httpDate(st.st_mtim.tv_sec));

  EXPECT_EQ(get("/assets/picture")->header("Content-Type"), "image/png");  // unknown extension: sniffed

  // HEAD reports the full length, 13 bytes for "bundle script", but sends no body.
  auto head = get("/assets/app.js", {}, "HEAD");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->body, "");
  EXPECT_EQ(head->header("Content-Length"), "13");

  auto redirect = get("/index.html");
  ASSERT_TRUE(redirect);
  EXPECT_EQ(redirect->status, 301);
  // A direct request for index.html is redirected to its folder.
  EXPECT_EQ(redirect->header("Location"), "./");

  // The same date gives 304 and an earlier one 200; an unparseable date is ignored; If-None-Match
  // "*" gives 304; and an If-Unmodified-Since earlier than the file's time gives 412.
  EXPECT_EQ(get("/", {{"If-Modified-Since", lastModified}})->status, 304);
  EXPECT_EQ(get("/", {{"If-Modified-Since", "Sat, 01 Jan 2000 00:00:00 GMT"}})->status, 200);
  EXPECT_EQ(get("/", {{"If-Modified-Since", "yesterday"}})->status, 200);
  EXPECT_EQ(get("/", {{"If-None-Match", "*"}})->status, 304);
  EXPECT_EQ(get("/", {{"If-Unmodified-Since", "Sat, 01 Jan 2000 00:00:00 GMT"}})->status, 412);

  // Offsets in "bundle script" run 0 to 12: 2-5 is "ndle", 9- is "ript", -3 is the last three
  // bytes 10-12, and 10-99 is clamped to 12. A start at 13 gives 416, while multiple ranges, a
  // unit other than bytes, or an If-Range that does not match the file's date each return the
  // whole file.
  struct Range {
    HeaderList headers;
    int status;
    const char* body;
    const char* contentRange;
  } ranges[] = {
      {{{"Range", "bytes=2-5"}}, 206, "ndle", "bytes 2-5/13"},
      {{{"Range", "bytes=9-"}}, 206, "ript", "bytes 9-12/13"},
      {{{"Range", "bytes=-3"}}, 206, "ipt", "bytes 10-12/13"},
      {{{"Range", "bytes=10-99"}}, 206, "ipt", "bytes 10-12/13"},
      {{{"Range", "bytes=13-"}}, 416, nullptr, "bytes */13"},
      {{{"Range", "bytes=0-1,4-5"}}, 200, "bundle script", nullptr},
      {{{"Range", "lines=1-2"}}, 200, "bundle script", nullptr},
      {{{"Range", "bytes=2-5"}, {"If-Range", "Sat, 01 Jan 2000 00:00:00 GMT"}}, 200, "bundle script", nullptr},
      {{{"Range", "bytes=2-5"}, {"If-Range", lastModified}}, 206, "ndle", "bytes 2-5/13"},
  };
  for (const auto& c : ranges) {
    auto r = get("/assets/app.js", c.headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.headers[0].second;
    if (c.body) {
      EXPECT_EQ(r->body, c.body) << c.headers[0].second;
    }
    // Content-Range is expected only on 206 and 416 replies.
    EXPECT_EQ(r->header("Content-Range"), c.contentRange ? std::optional<std::string>(c.contentRange) : std::nullopt);
  }
}

TEST_F(OtaServingTest, NothingIsServedWithoutAnActiveBundle) {
  ASSERT_TRUE(saveState(dir_ / "ota", {"", "", "", {}, ""}).ok());
  // The fixture's manager is destroyed before a new one is built over the same root.
  mgr_.reset();
  OtaConfig c;
  c.root = dir_ / "ota";
  c.nativeVersion = "0.1.0";
  c.embeddedBuiltAt = 2100000000;  // newer than the bundle: it is discarded
  c.backgroundChecks = false;
  mgr_ = std::make_unique<OtaMgr>(c);
  mgr_->start({[](const std::string&) {}, {}, {}});
  EXPECT_FALSE(get("/"));
  EXPECT_FALSE(get("/assets/app.js"));
}

TEST(OtaHttpDate, FormatsAndParsesImfDates) {
  EXPECT_EQ(httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  // Only the IMF-fixdate form parses: the obsolete long-weekday form, an unknown month, day 36 and
  // a zone other than GMT are all refused.
  for (const char* bad : {"", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun, 06 Nox 1994 08:49:37 GMT",
                          "Sun, 36 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 UTC"}) {
    EXPECT_FALSE(parseHttpDate(bad)) << bad;
  }
}

TEST(OtaSniff, RecognisesCommonFiles) {
  // Leading white space is skipped before the HTML check; empty text counts as plain text, while
  // control bytes give application/octet-stream.
  EXPECT_EQ(sniffContentType("  <!DOCTYPE html><p>"), "text/html; charset=utf-8");
  EXPECT_EQ(sniffContentType("<html>"), "text/html; charset=utf-8");
  EXPECT_EQ(sniffContentType("GIF89a...."), "image/gif");
  EXPECT_EQ(sniffContentType(std::string("\0asm\1\0\0\0", 8)), "application/wasm");
  EXPECT_EQ(sniffContentType("plain words"), "text/plain; charset=utf-8");
  EXPECT_EQ(sniffContentType(""), "text/plain; charset=utf-8");
  EXPECT_EQ(sniffContentType(std::string("\x01\x02\x03", 3)), "application/octet-stream");
}

}  // namespace
}  // namespace vd::ota
