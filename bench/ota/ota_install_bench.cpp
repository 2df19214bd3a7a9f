// Installs a 30 MB bundle from a loopback server and reports its time and peak memory next to a
// plain download of the same archive to disk (the reference: same client, same server).
// Each measured run is a fresh process, so its peak resident memory is its own.
//   ota_install_bench [runs]
#include "host/ota/http_get.h"
#include "host/ota/install.h"
#include "tests/host/ota/ota_testkit.h"
#include "tests/support/temp_dir.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>

namespace fs = std::filesystem;
using namespace vd::ota;

namespace {

// A page-like archive of about 30 MB: mostly already-compressed assets (random bytes, stored as
// deflated entries that do not shrink) plus script text that deflates well.
void makeBundle(const fs::path& zip) {
  // A fixed seed makes every invocation build the same archive bytes, and so the same hash in the
  // manifest.
  std::mt19937_64 rng(42);
  std::vector<test::ZipEntry> entries = test::bundleEntries("bench");
  // 28 entries of 1 << 20 random bytes: about 28 MiB that deflate cannot shrink.
  for (int i = 0; i < 28; ++i) {
    std::string bytes(1 << 20, '\0');
    for (auto& c : bytes) c = static_cast<char>(rng());
    entries.push_back({"assets/media-" + std::to_string(i) + ".webp", std::move(bytes)});
  }
  // The text grows by whole lines until it holds at least 8,000,000 bytes, so each of the eight
  // 1,000,000-byte slices below (offsets 0 to 7,000,000) is full length.
  std::string text;
  while (text.size() < 8u * 1000 * 1000) text += "function f" + std::to_string(text.size()) + "(a,b){return a+b;}\n";
  for (int i = 0; i < 8; ++i) entries.push_back({"assets/chunk-" + std::to_string(i) + ".js", text.substr(i * 1000000, 1000000)});
  test::writeZip(zip, entries);
}

// `seconds` is wall time from just before the fork to the child being reaped. `peakKiB` is the
// child's ru_maxrss. `ok` is set only on a normal exit with status 0.
struct Run {
  double seconds = 0;
  long peakKiB = 0;
  bool ok = false;
};

// Runs this program again in `mode` and measures it.
Run measure(const char* self, const std::vector<std::string>& args) {
  // The start is taken before fork, so fork, exec and the child's own startup count in the time.
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  // In the child, argv is this program's path, then the mode arguments, then the null that execv
  // requires. If execv returns, _exit(127) reports failure without running the destructors of the
  // forked copy of the parent's objects.
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>(self)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(self, argv.data());
    ::_exit(127);
  }
  // wait4 fills rusage for this one child only. That is what makes each run's peak memory its own.
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakKiB = usage.ru_maxrss;
  // A child killed by a signal, or exiting nonzero, marks the run as failed.
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

int download(const std::string& url, const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  // The callback returns the stream's state, so a failed disk write reports false to httpGet. The
  // exit code is 0 only for a completed request answered with 200.
  auto status = httpGet(url, std::chrono::seconds(120), nullptr, [&out](const char* data, std::size_t size) {
    out.write(data, static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
  });
  return status.ok() && *status == 200 ? 0 : 1;
}

// Reads the manifest file the parent wrote. A parse failure exits 1 silently, and an install
// failure prints its message first.
int install(const fs::path& root, const fs::path& manifestFile) {
  auto manifest = parseManifest(test::readFile(manifestFile));
  if (!manifest.ok()) return 1;
  auto installed = installBundle(root, *manifest);
  if (!installed.ok()) std::fprintf(stderr, "install: %s\n", installed.error().message.c_str());
  return installed.ok() ? 0 : 1;
}

// Keeps the fastest time and the largest peak, and stays ok only if every run succeeded. The 1e9
// start is replaced by the first run. `reset` runs before each run so every run starts from the
// same files.
Run best(const char* self, const std::vector<std::string>& args, int runs, const std::function<void()>& reset) {
  Run out{1e9, 0, true};
  for (int i = 0; i < runs; ++i) {
    reset();
    Run r = measure(self, args);
    out.ok = out.ok && r.ok;
    out.seconds = std::min(out.seconds, r.seconds);
    out.peakKiB = std::max(out.peakKiB, r.peakKiB);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // These child modes are what `measure` re-executes. Each needs exactly a mode, a URL or root,
  // and a path.
  if (argc == 4 && std::string(argv[1]) == "--download") return download(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "--install") return install(argv[2], argv[3]);
  // A non-numeric or zero count from atoi is raised to 1. With no argument, 5 runs are made.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

  vd::test::TempDir dir;
  const fs::path zip = dir / "bundle.zip";
  makeBundle(zip);
  test::LoopbackServer server;
  server.serveFile("/bundle.zip", zip);
  const std::string url = server.url("/bundle.zip");
  OtaManifest manifest{"1.2.0", "0.1.0", url, test::sha256File(zip), "", 2000000000};
  test::writeFile(dir / "manifest.json", manifestJson(manifest));
  const fs::path root = dir / "ota";

  const Run reference = best(argv[0], {"--download", url, (dir / "copy.zip").string()}, runs,
                             [&] { fs::remove(dir / "copy.zip"); });
  // Each install starts from an empty root, so no files from the previous run remain.
  const Run installRun = best(argv[0], {"--install", root.string(), (dir / "manifest.json").string()}, runs, [&] {
    fs::remove_all(root);
    fs::create_directories(root);
  });
  if (!reference.ok || !installRun.ok) {
    std::fprintf(stderr, "a run failed\n");
    return 1;
  }
  const double archiveMiB = static_cast<double>(fs::file_size(zip)) / (1 << 20);
  // Counts the files unpacked under the "1.2.0" directory, the version named in the manifest.
  std::printf("archive: %.1f MiB, %zu files; best of %d runs, each in a fresh process\n", archiveMiB,
              test::listTree(root / "1.2.0").size(), runs);
  std::printf("download to disk (reference): %7.3f s  peak RSS %6.1f MiB\n", reference.seconds,
              reference.peakKiB / 1024.0);
  std::printf("install (download, hash, unpack): %7.3f s  peak RSS %6.1f MiB\n", installRun.seconds,
              installRun.peakKiB / 1024.0);
  // A ratio example: a 60 MiB peak on a 30 MiB archive prints 2.00x the archive size.
  std::printf("ratios: time %.2fx the download; peak RSS %.2fx the download's, %.2fx the archive size\n",
              installRun.seconds / reference.seconds, static_cast<double>(installRun.peakKiB) / reference.peakKiB,
              installRun.peakKiB / 1024.0 / archiveMiB);
  return 0;
}
