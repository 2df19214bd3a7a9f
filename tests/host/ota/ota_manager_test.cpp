// The update manager against a real update service on loopback: launch sequence, checks,
// staging, applying, readiness and roll-back, and every refusal leaving nothing behind.
#include "host/ota/install.h"
#include "host/ota/manager.h"
#include "host/ota/ota_operations.h"
#include "host/ota/unzip.h"
#include "tests/host/ota/ota_testkit.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <random>

namespace vd::ota {
namespace {

namespace fs = std::filesystem;
using test::listTree;

// The built-in page's builtAt. A bundle is only served when its builtAt is above this; equal or
// lower is discarded. kNewer is 3600 above it.
constexpr std::int64_t kEmbedded = 1795644352;
constexpr std::int64_t kNewer = kEmbedded + 3600;

// Log lines and events the manager produced, in order.
class Recorder {
 public:
  // Three callbacks: log line, event with a string argument, and reload. Each takes mu_, since the
  // readiness watch can log from another thread while the test reads.
  OtaHostHooks hooks() {
    return OtaHostHooks{
        [this](const std::string& line) {
          std::lock_guard lock(mu_);
          lines_.push_back(line);
        },
        [this](const std::string& event, const json& argument) {
          std::lock_guard lock(mu_);
          // Events are kept as "name:argument", for example "ota-available:1.2.0"; a non-string
          // argument would make get throw.
          events_.push_back(event + ":" + argument.get<std::string>());
        },
        [this] {
          std::lock_guard lock(mu_);
          ++reloads_;
        }};
  }
  // Returns a copy, so the caller reads without holding the lock.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  void reset() {
    std::lock_guard lock(mu_);
    lines_.clear();
    events_.clear();
    reloads_ = 0;
  }
  int reloads() const {
    std::lock_guard lock(mu_);
    return reloads_;
  }
  // Polls every 10 ms until the line appears or the limit passes.
  bool waitFor(const std::string& line, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto all = lines();
      if (std::find(all.begin(), all.end(), line) != all.end()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  std::vector<std::string> events_;
  int reloads_ = 0;
};

class OtaManagerTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir_ / "ota"; }

  OtaConfig config() const {
    OtaConfig c;
    c.root = root();
    c.manifestURL = server_.url("/manifest.json");
    c.publicKeyHex = key_.publicHex();
    c.nativeVersion = "0.1.0";
    c.embeddedBuiltAt = kEmbedded;
    // Background checks are off, so checks run only when a test calls them, and the one-hour
    // readyWait keeps the readiness watch silent unless a test shortens it.
    c.backgroundChecks = false;
    c.readyWait = std::chrono::hours(1);
    return c;
  }

  std::unique_ptr<OtaMgr> launch(OtaConfig c) {
    // The checks right after start show that the launch sequence (promotion, roll-back, pruning)
    // is finished by the time start returns.
    auto mgr = std::make_unique<OtaMgr>(std::move(c));
    mgr->start(recorder_.hooks());
    return mgr;
  }
  std::unique_ptr<OtaMgr> launch() { return launch(config()); }

  // An unpacked bundle as a finished install leaves it.
  void placeBundle(const std::string& version, std::int64_t builtAt, const std::string& minNative = "0.1.0",
                   bool withIndex = true) {
    // The folder is created either way; withIndex false leaves it without index.html.
    if (withIndex) test::writeFile(root() / version / "index.html", "<html>" + version);
    fs::create_directories(root() / version);
    // The meta keeps no url or signature, like the meta a real install leaves.
    OtaManifest meta{version, minNative, "", std::string(64, 'a'), "", builtAt};
    test::writeFile(metaPath(root(), version), manifestJson(meta));
  }

  void writeState(const OtaState& s) {
    fs::create_directories(root());
    // A fatal failure here only leaves this helper; gtest still records it.
    ASSERT_TRUE(saveState(root(), s).ok());
  }

  // Publishes version as the service's current manifest, with an archive of entries.
  OtaManifest publish(const std::string& version, const std::vector<test::ZipEntry>& entries,
                      std::int64_t builtAt = kNewer, const std::string& minNative = "0.1.0") {
    // The archive is named per version, so publishing another version does not overwrite it.
    const fs::path zip = dir_ / ("served-" + version + ".zip");
    test::writeZip(zip, entries);
    return publishFile(version, zip, builtAt, minNative);
  }
  OtaManifest publishFile(const std::string& version, const fs::path& zip, std::int64_t builtAt = kNewer,
                          const std::string& minNative = "0.1.0") {
    const std::string path = "/bundles/" + version + ".zip";
    server_.serveFile(path, zip);
    // Signed with key_, whose public half is in config(), so the manifest verifies unless a test
    // edits it afterwards.
    OtaManifest m = test::signedManifest(key_, version, server_.url(path), test::sha256File(zip), builtAt, minNative);
    serveManifest(m);
    return m;
  }
  // Serves a manifest as given; the tampering cases use it after changing a signed field.
  void serveManifest(const OtaManifest& m) { server_.serveText("/manifest.json", manifestJson(m)); }

  vd::test::TempDir dir_;
  test::LoopbackServer server_;
  test::SigningKey key_;
  Recorder recorder_;
};

TEST_F(OtaManagerTest, LaunchSequence) {
  struct Bundle {
    const char* version;
    std::int64_t builtAt;
    const char* minNative = "0.1.0";
    bool withIndex = true;
  };
  struct Case {
    const char* what;
    std::vector<Bundle> bundles;
    // OtaState is filled by position: active, previous, staged, failed versions, and the version
    // still waiting to be confirmed. After the manager is gone, loadState must equal after.
    OtaState before;
    OtaState after;
    std::vector<std::string> folders;  // bundle folders left
    std::vector<std::string> log;
  } cases[] = {
      {"nothing downloaded", {}, {}, {}, {}, {}},
      {"staged bundle is promoted",
       {{"1.0.0", kNewer}, {"1.1.0", kNewer + 1}},
       {"1.0.0", "", "1.1.0", {}, ""},
       {"1.1.0", "1.0.0", "", {}, "1.1.0"},
       {"1.0.0", "1.1.0"},
       {"ota: applying 1.1.0 on launch"}},
      {"unconfirmed bundle is rolled back to the previous one",
       {{"1.0.0", kNewer}, {"1.1.0", kNewer + 1}},
       {"1.1.0", "1.0.0", "", {}, "1.1.0"},
       {"1.0.0", "", "", {"1.1.0"}, "1.0.0"},
       {"1.0.0", "1.1.0"},
       {"ota: bundle 1.1.0 did not become ready, rolling back"}},
      {"unconfirmed bundle without a previous one falls back to the built-in files",
       {{"1.1.0", kNewer}},
       {"1.1.0", "", "", {"0.9.0"}, "1.1.0"},
       {"", "", "", {"0.9.0", "1.1.0"}, ""},
       {"1.1.0"},
       {"ota: bundle 1.1.0 did not become ready, rolling back"}},
      {"confirmed bundle is served again and pending again",
       {{"1.1.0", kNewer}},
       {"1.1.0", "", "", {}, ""},
       {"1.1.0", "", "", {}, "1.1.0"},
       {"1.1.0"},
       {}},
      {"staged bundle without index.html stays staged",
       {{"1.0.0", kNewer}, {"1.1.0", kNewer, "0.1.0", false}},
       {"1.0.0", "", "1.1.0", {}, ""},
       {"1.0.0", "", "1.1.0", {}, "1.0.0"},
       {"1.0.0", "1.1.0"},
       {}},
      {"bundles not newer than the built-in page are discarded",
       {{"1.0.0", kEmbedded}, {"1.1.0", kEmbedded - 5}},
       {"1.0.0", "", "1.1.0", {}, ""},
       {"", "", "", {}, ""},
       {},
       {"ota: discarding cached bundle 1.0.0 (not newer than embedded UI)",
        "ota: discarding cached bundle 1.1.0 (not newer than embedded UI)"}},
      {"active bundle needing a newer host gives way to the previous one",
       {{"1.0.0", kNewer}, {"1.1.0", kNewer, "0.2.0"}},
       {"1.1.0", "1.0.0", "", {}, ""},
       {"1.0.0", "", "", {}, "1.0.0"},
       {"1.0.0", "1.1.0"},
       {}},
      {"failed versions are never served",
       {{"1.1.0", kNewer}},
       {"1.1.0", "", "", {"1.1.0"}, ""},
       {"", "", "", {"1.1.0"}, ""},
       {"1.1.0"},
       {}},
      {"names that are not versions never name a folder",
       {},
       {"../../victim", "", "..", {}, ""},
       {"", "", "", {}, ""},
       {},
       {"ota: discarding cached bundle ../../victim (not newer than embedded UI)",
        "ota: discarding cached bundle .. (not newer than embedded UI)"}},
  };
  // Worked roll-back case: 1.1.0 is active and still waiting at launch, so the last launch never
  // confirmed it. 1.0.0 becomes active and waiting, and 1.1.0 goes to the failed list. The
  // promotion case moves staged 1.1.0 to active and the old active to previous.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty root.
    fs::remove_all(root());
    fs::create_directories(root());
    for (const auto& b : c.bundles) placeBundle(b.version, b.builtAt, b.minNative, b.withIndex);
    writeState(c.before);
    // A folder outside root that must survive the case whose state names "../../victim" and "..".
    test::writeFile(dir_ / "victim" / "keep.txt", "keep");
    recorder_.reset();
    {
      // The block ends the manager before the state file and folders are read back.
      auto mgr = launch();
      EXPECT_EQ(mgr->served().active, c.after.active);
      EXPECT_EQ(mgr->servingOTA(), !c.after.active.empty());
    }
    EXPECT_EQ(loadState(root()), c.after);
    std::vector<std::string> folders;
    // Only folders are counted; meta files and state.json are skipped.
    for (const auto& e : fs::directory_iterator(root())) {
      if (e.is_directory()) folders.push_back(e.path().filename().string());
    }
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, c.folders);
    EXPECT_EQ(recorder_.lines(), c.log);
    EXPECT_TRUE(fs::exists(dir_ / "victim" / "keep.txt"));
  }
}

TEST_F(OtaManagerTest, StateFileIsOwnerOnlyAndMalformedStateIsEmpty) {
  fs::create_directories(root());
  // A cut-off JSON state counts as empty, so the 1.0.0 bundle on disk is not served.
  test::writeFile(root() / "state.json", "{\"active\": 5");
  placeBundle("1.0.0", kNewer);
  launch();
  EXPECT_EQ(loadState(root()), OtaState{});
  struct stat st {};
  ASSERT_EQ(::stat((root() / "state.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(root().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The file is rewritten owner-only with two-space indent; the empty failed list and waiting
  // version do not appear in the saved text.
  EXPECT_EQ(test::readFile(root() / "state.json"),
            "{\n  \"active\": \"\",\n  \"previous\": \"\",\n  \"staged\": \"\"\n}");
}

TEST_F(OtaManagerTest, NewBundleIsStagedAppliedAndConfirmed) {
  publish("1.2.0", test::bundleEntries("v1.2.0"));
  auto mgr = launch();
  // With nothing applied, ui shows 0.1.0 and the source is embedded.
  EXPECT_EQ(mgr->Status().toJson(),
            (json{{"native", "0.1.0"}, {"ui", "0.1.0"}, {"staged", ""}, {"ready", false}, {"source", "embedded"}}));
  auto apply = mgr->ApplyNow();
  ASSERT_FALSE(apply.ok());
  EXPECT_EQ(apply.error().message, "no update is ready");

  // CheckNow downloads, verifies and installs before returning the new status, with one event and
  // one log line.
  EXPECT_EQ(mgr->CheckNow().toJson(),
            (json{{"native", "0.1.0"}, {"ui", "0.1.0"}, {"staged", "1.2.0"}, {"ready", true}, {"source", "embedded"}}));
  EXPECT_EQ(recorder_.events(), std::vector<std::string>{"ota-available:1.2.0"});
  EXPECT_EQ(recorder_.lines(), std::vector<std::string>{"ota: staged 1.2.0"});
  // Folders end in "/". Only the bundle, its meta and the state file remain, with no temporary or
  // download files.
  EXPECT_EQ(listTree(root()), (std::vector<std::string>{"1.2.0.meta.json", "1.2.0/", "1.2.0/assets/",
                                                        "1.2.0/assets/app.js", "1.2.0/index.html", "state.json"}));
  auto meta = parseManifest(test::readFile(metaPath(root(), "1.2.0")));
  ASSERT_TRUE(meta.ok());
  // The saved meta drops url and signature but keeps builtAt for later launch comparisons.
  EXPECT_EQ(meta->url, "");
  EXPECT_EQ(meta->signature, "");
  EXPECT_EQ(meta->builtAt, kNewer);

  // Applying reloads once and makes 1.2.0 active and waiting. Previous stays empty, since nothing
  // was active before.
  ASSERT_TRUE(mgr->ApplyNow().ok());
  EXPECT_EQ(recorder_.reloads(), 1);
  EXPECT_EQ(mgr->Status().toJson(),
            (json{{"native", "0.1.0"}, {"ui", "1.2.0"}, {"staged", ""}, {"ready", false}, {"source", "ota"}}));
  EXPECT_EQ(loadState(root()), (OtaState{"1.2.0", "", "", {}, "1.2.0"}));

  // Confirming twice writes the state file once.
  mgr->Ready();
  struct stat first {};
  ::stat((root() / "state.json").c_str(), &first);
  mgr->Ready();
  struct stat second {};
  ::stat((root() / "state.json").c_str(), &second);
  // A save that replaced the file would give it a new inode, so equal inodes show the second Ready
  // wrote nothing.
  EXPECT_EQ(first.st_ino, second.st_ino);
  EXPECT_EQ(loadState(root()), (OtaState{"1.2.0", "", "", {}, ""}));
}

// Each refusal must give exactly one log line and no event, and leave only state.json, holding an
// empty state. The archive request count shows whether the refusal came before or after the
// download.
TEST_F(OtaManagerTest, CheckRefusalsLeaveNothingBehind) {
  const std::vector<test::ZipEntry> good = test::bundleEntries("x");
  // Adds entries to a good bundle, so only the added entry causes the refusal.
  auto with = [&](std::vector<test::ZipEntry> extra) {
    auto entries = good;
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
  };
  const fs::path oversized = dir_ / "oversized.zip";
  // One byte over kMaxArchive; it does not need to be a zip, since the size is refused first.
  test::writeFile(oversized, std::string(kMaxArchive + 1, 'z'));
  struct Case {
    const char* what;
    std::function<void()> setUp;
    std::string log;
    // 84 base64 characters in the 63-byte case decode to 63 bytes, so it is refused as invalid
    // rather than failing verification. "Wrong hash" is signed correctly, so the mismatch only
    // shows after one download.
    int downloads;  // requests for the archive
  };
  const std::vector<Case> cases = {
      {"tampered version", [&] { auto m = publish("1.2.0", good); m.version = "1.2.1"; serveManifest(m); },
       "ota: manifest: signature rejected", 0},
      {"tampered minimum host", [&] { auto m = publish("1.2.0", good); m.minNativeVersion = "0.0.9"; serveManifest(m); },
       "ota: manifest: signature rejected", 0},
      {"tampered url", [&] { auto m = publish("1.2.0", good); m.url += "?x"; serveManifest(m); },
       "ota: manifest: signature rejected", 0},
      {"tampered sha256", [&] { auto m = publish("1.2.0", good); m.sha256 = std::string(64, '0'); serveManifest(m); },
       "ota: manifest: signature rejected", 0},
      {"tampered builtAt", [&] { auto m = publish("1.2.0", good); m.builtAt += 1; serveManifest(m); },
       "ota: manifest: signature rejected", 0},
      {"63-byte signature", [&] { auto m = publish("1.2.0", good); m.signature = std::string(84, 'A'); serveManifest(m); },
       "ota: manifest: invalid signature", 0},
      {"plain http elsewhere",
       [&] { serveManifest(test::signedManifest(key_, "1.2.0", "http://example.com/b.zip", std::string(64, 'a'), kNewer)); },
       "ota: manifest: url must be https", 0},
      {"manifest missing", [&] { server_.serveText("/manifest.json", "gone", 404); }, "ota: manifest: http 404", 0},
      {"manifest too long", [&] { server_.serveText("/manifest.json", "{\"version\":\"" + std::string(kMaxManifest, 'x') + "\"}"); },
       "ota: manifest: not valid JSON", 0},
      {"wrong hash",
       [&] {
         auto m = publish("1.2.0", good);
         m = test::signedManifest(key_, "1.2.0", m.url, std::string(64, 'b'), kNewer);
         serveManifest(m);
       },
       "ota: install: sha256 mismatch", 1},
      {"archive of 40 MiB + 1", [&] { publishFile("1.2.0", oversized); }, "ota: install: zip too large", 1},
      {"archive missing", [&] { publish("1.2.0", good); server_.serveText("/bundles/1.2.0.zip", "no", 404); },
       "ota: install: download http 404", 1},
      {"entry of 30 MiB + 1", [&] { publish("1.2.0", with({{"big.bin", std::string(kMaxUnpackedFile + 1, 'a')}})); },
       "ota: install: file too large in zip: big.bin", 1},
      {"entry ../x", [&] { publish("1.2.0", with({{"../x", "x"}})); }, "ota: install: unsafe path in zip: ../x", 1},
      {"entry a/../../x", [&] { publish("1.2.0", with({{"a/../../x", "x"}})); },
       "ota: install: unsafe path in zip: a/../../x", 1},
      {"entry C:\\x", [&] { publish("1.2.0", with({{"C:\\x", "x"}})); }, "ota: install: unsafe path in zip: C:\\x", 1},
      {"entry with colon and backslash", [&] { publish("1.2.0", with({{"assets/a:\\b.js", "x"}})); },
       "ota: install: unsafe path in zip: assets/a:\\b.js", 1},
      {"no index.html", [&] { publish("1.2.0", {{"app.js", "x"}}); }, "ota: install: zip is missing index.html", 1},
      {"not newer than the built-in page", [&] { publish("1.2.0", good, kEmbedded); },
       "ota: ignoring 1.2.0 (not newer than embedded UI)", 0},
      {"needs a newer host", [&] { publish("1.2.0", good, kNewer, "0.2.0"); },
       "ota: 1.2.0 needs native 0.2.0 (have 0.1.0)", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root());
    recorder_.reset();
    c.setUp();
    // The server keeps its counts across cases, so only the difference is checked.
    const int before = server_.hits("/bundles/1.2.0.zip");
    auto mgr = launch();
    // check returns nothing; the results show up in the recorder and on disk.
    mgr->check();
    EXPECT_EQ(recorder_.lines(), std::vector<std::string>{c.log});
    EXPECT_EQ(server_.hits("/bundles/1.2.0.zip") - before, c.downloads);
    EXPECT_EQ(listTree(root()), std::vector<std::string>{"state.json"});
    EXPECT_EQ(loadState(root()), OtaState{});
    EXPECT_TRUE(recorder_.events().empty());
  }
}

TEST_F(OtaManagerTest, ArchiveOfExactly40MiBIsAccepted) {
  // Two stored (uncompressed) random files, the second sized so the archive is exactly 40 MiB.
  std::mt19937 rng(1);
  // Random bytes hardly compress and the entries are stored, so the archive size follows the
  // content size almost one for one.
  auto noise = [&](std::size_t n) {
    std::string s(n, '\0');
    for (auto& ch : s) ch = static_cast<char>(rng());
    return s;
  };
  const fs::path zip = dir_ / "exact.zip";
  std::string first = noise(20 * 1024 * 1024);
  std::size_t second = 19 * 1024 * 1024;
  for (int attempt = 0; attempt < 3; ++attempt) {
    test::writeZip(zip, {{"index.html", "<html>"}, {"a.bin", first}, {"b.bin", noise(second)}}, /*store=*/true);
    const auto size = fs::file_size(zip);
    if (size == kMaxArchive) break;
    // Grows the second file by the shortfall. For example, an archive 300 bytes short makes the
    // next b.bin 300 bytes longer, which usually lands exactly on the limit within three tries.
    second += kMaxArchive - size;
  }
  ASSERT_EQ(fs::file_size(zip), kMaxArchive);
  publishFile("1.2.0", zip);
  auto mgr = launch();
  mgr->check();
  EXPECT_EQ(recorder_.lines(), std::vector<std::string>{"ota: staged 1.2.0"});
  // The unpacked b.bin has the final adjusted size.
  EXPECT_EQ(fs::file_size(root() / "1.2.0" / "b.bin"), second);
}

TEST_F(OtaManagerTest, KnownVersionsAreNotDownloadedAgain) {
  publish("1.2.0", test::bundleEntries("x"));
  {
    auto mgr = launch();
    mgr->check();
    // The second check finds 1.2.0 already staged, so there is no second download and no second
    // event.
    mgr->check();  // already staged
    EXPECT_EQ(server_.hits("/bundles/1.2.0.zip"), 1);
    EXPECT_EQ(recorder_.events(), std::vector<std::string>{"ota-available:1.2.0"});
  }
  struct Case {
    const char* what;
    OtaState state;
  } cases[] = {
      {"failed before", {"", "", "", {"1.2.0"}, ""}},
      {"active bundle is as new", {"1.1.0", "", "", {}, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root());
    recorder_.reset();
    // Both cases put 1.1.0 on disk with kNewer, the same builtAt the published 1.2.0 has. "Equal"
    // is not newer, and a failed version is skipped.
    placeBundle("1.1.0", kNewer);
    writeState(c.state);
    auto mgr = launch();
    mgr->check();
    // The count stays at 1 from the first block: these checks must not download.
    EXPECT_EQ(server_.hits("/bundles/1.2.0.zip"), 1);
    EXPECT_TRUE(recorder_.events().empty());
    EXPECT_TRUE(recorder_.lines().empty());
  }
}

TEST_F(OtaManagerTest, StagingPrunesWhatIsNoLongerNeeded) {
  placeBundle("1.0.0", kNewer);  // previous
  placeBundle("1.1.0", kNewer + 1);  // active
  placeBundle("0.9.0", kNewer);  // older, unreferenced
  fs::create_directories(root() / "tmp-leftover" / "x");
  test::writeFile(root() / "dl-leftover.zip", "partial");
  writeState({"1.1.0", "1.0.0", "", {}, ""});
  publish("1.2.0", test::bundleEntries("x"), kNewer + 2);
  auto mgr = launch();
  mgr->check();
  std::vector<std::string> top;
  for (const auto& e : fs::directory_iterator(root())) top.push_back(e.path().filename().string());
  std::sort(top.begin(), top.end());
  // After staging 1.2.0, the unreferenced 0.9.0 folder and meta and the tmp- folder are gone,
  // while active, previous and the dl- file stay.
  EXPECT_EQ(top, (std::vector<std::string>{"1.0.0", "1.0.0.meta.json", "1.1.0", "1.1.0.meta.json", "1.2.0",
                                           "1.2.0.meta.json", "dl-leftover.zip", "state.json"}));
  // The launch marked the confirmed active bundle as waiting again.
  EXPECT_EQ(loadState(root()), (OtaState{"1.1.0", "1.0.0", "1.2.0", {}, "1.1.0"}));
}

TEST_F(OtaManagerTest, ReadinessWatchReportsAMissingConfirmation) {
  placeBundle("1.1.0", kNewer);
  auto c = config();
  // A 50 ms wait, so the watch fires quickly when nothing confirms.
  c.readyWait = std::chrono::milliseconds(50);
  const std::string line = "ota: OtaReady() was not called in time; will roll back on next launch";
  writeState({"1.1.0", "", "", {}, ""});
  {
    auto mgr = launch(c);
    // The 10 s limit only bounds the wait on a slow machine.
    EXPECT_TRUE(recorder_.waitFor(line, std::chrono::seconds(10)));
  }
  // Confirmed in time: nothing to say.
  writeState({"1.1.0", "", "", {}, ""});
  recorder_.reset();
  {
    auto mgr = launch(c);
    mgr->Ready();
    // 200 ms is well past the 50 ms wait, so a watch that ignored Ready would have logged.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(recorder_.lines().empty());
  // Ending the process before the wait is over says nothing either.
  writeState({"1.1.0", "", "", {}, ""});
  c.readyWait = std::chrono::hours(1);
  recorder_.reset();
  // The manager is destroyed at once, long before the one-hour wait ends.
  launch(c).reset();
  EXPECT_TRUE(recorder_.lines().empty());
}

TEST_F(OtaManagerTest, DevelopmentModeDoesNothing) {
  auto c = config();
  c.devMode = true;
  publish("1.2.0", test::bundleEntries("x"));
  auto mgr = launch(c);
  mgr->check();
  auto r = mgr->ApplyNow();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "OTA is disabled in dev mode");
  // In dev mode the root is never created and the manifest is never fetched.
  EXPECT_FALSE(fs::exists(root()));
  EXPECT_EQ(server_.hits("/manifest.json"), 0);
  EXPECT_FALSE(mgr->servingOTA());
}

TEST_F(OtaManagerTest, ApplyNowWorksAcrossProcessesSharingTheRoot) {
  // Another process staged 1.2.0 after this one started: this one sees it and can apply it.
  placeBundle("1.1.0", kNewer);
  writeState({"1.1.0", "", "", {}, ""});
  auto mgr = launch();
  // Ready clears this process's waiting mark before the other process writes, so only the apply
  // below sets it again.
  mgr->Ready();
  placeBundle("1.2.0", kNewer + 1);
  OtaState other = loadState(root());
  other.staged = "1.2.0";
  writeState(other);
  // Status reads the state file again, so it sees what the other process staged.
  EXPECT_EQ(mgr->Status().staged, "1.2.0");
  ASSERT_TRUE(mgr->ApplyNow().ok());
  // Applying promotes 1.2.0, and the earlier active 1.1.0 becomes previous.
  EXPECT_EQ(loadState(root()), (OtaState{"1.2.0", "1.1.0", "", {}, "1.2.0"}));
}

TEST_F(OtaManagerTest, BridgeOperations) {
  auto mgr = launch();
  bridge::Dispatcher dispatcher;
  registerOtaOperations(*mgr, dispatcher);

  // The service cannot be reached: the check is logged and the status still comes back.
  server_.serveText("/manifest.json", "down", 503);
  // Even with the fetch failing with 503, OtaCheckNow returns the status; the failure only reaches
  // the log.
  auto status = dispatcher.callSync("OtaCheckNow");
  ASSERT_TRUE(status.ok());
  EXPECT_EQ((*status)["staged"], "");
  auto apply = dispatcher.callSync("OtaApplyNow");
  ASSERT_FALSE(apply.ok());
  EXPECT_EQ(apply.error().message, "no update is ready");

  publish("1.2.0", test::bundleEntries("x"));
  status = dispatcher.callSync("OtaCheckNow");
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, (json{{"native", "0.1.0"}, {"ui", "0.1.0"}, {"staged", "1.2.0"}, {"ready", true},
                           {"source", "embedded"}}));
  ASSERT_TRUE(dispatcher.callSync("OtaApplyNow").ok());
  EXPECT_EQ(dispatcher.callSync("OtaStatus")->at("source"), "ota");
  // OtaReady answers with null JSON and clears the waiting version.
  EXPECT_EQ(*dispatcher.callSync("OtaReady"), json());
  EXPECT_EQ(loadState(root()).bootPending, "");
  EXPECT_EQ(recorder_.lines(), (std::vector<std::string>{"ota: manifest: http 503", "ota: staged 1.2.0",
                                                        "ota: applying 1.2.0 on launch"}));

  mgr->shutdown();
  // After shutdown, OtaCheckNow still answers with the status, which keeps the applied ui version.
  EXPECT_EQ(dispatcher.callSync("OtaCheckNow")->at("ui"), "1.2.0");
}

// The environment is shared by the whole process, so the test unsets each variable it set.
TEST(OtaConfigTest, EnvironmentOverridesAreTrimmed) {
  ::setenv("VERDALIS_OTA_HOME", "  relative/ota \n", 1);
  ::setenv("VERDALIS_OTA_MANIFEST", " http://127.0.0.1:1/m.json ", 1);
  ::setenv("frontenddevserverurl", " ", 1);
  auto c = OtaConfig::fromEnvironment("/home/u/.config/Verdalis");
  // Values are trimmed, and a relative home is resolved against the current folder; a blank
  // dev-server URL leaves dev mode off.
  EXPECT_EQ(c.root, fs::current_path() / "relative/ota");
  EXPECT_EQ(c.manifestURL, "http://127.0.0.1:1/m.json");
  EXPECT_FALSE(c.devMode);
  ::unsetenv("VERDALIS_OTA_HOME");
  ::unsetenv("VERDALIS_OTA_MANIFEST");
  ::setenv("frontenddevserverurl", "http://localhost:5173", 1);
  c = OtaConfig::fromEnvironment("/home/u/.config/Verdalis");
  // With no overrides, the root is ota under the profile folder, and a non-blank dev-server URL
  // turns dev mode on.
  EXPECT_EQ(c.root, "/home/u/.config/Verdalis/ota");
  EXPECT_TRUE(c.manifestURL.ends_with("/manifest.json"));
  EXPECT_TRUE(c.devMode);
  ::unsetenv("frontenddevserverurl");
  c = OtaConfig::fromEnvironment("");
  // An empty profile folder gives no root and sets rootError.
  EXPECT_TRUE(c.root.empty());
  EXPECT_FALSE(c.rootError.empty());
}

}  // namespace
}  // namespace vd::ota
