// Measures sealing and opening 1 MB and 10 MB blobs against the AES-256-GCM throughput that
// `openssl speed` reports on the same machine in the same run, and times passphraseKey at
// 600,000 iterations. Build with the release preset; run it on an otherwise quiet machine.
//   crypto_bench [seconds per measurement, default 2]
#include "core/crypto/blob.h"
#include "core/crypto/kdf.h"
#include "core/crypto/random.h"

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace vd::crypto;

// Bytes per second of `openssl speed -evp aes-256-gcm` at its largest standard block size.
double opensslReference(int seconds) {
  const std::string command =
      "openssl speed -evp aes-256-gcm -bytes 16384 -seconds " + std::to_string(seconds) + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  char line[512];
  double kilobytes = 0;
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    const std::string text(line);
    if (text.starts_with("AES-256-GCM") || text.starts_with("aes-256-gcm")) {
      const auto last = text.find_last_of(' ', text.find_last_not_of(" k\n"));
      kilobytes = std::strtod(text.c_str() + last + 1, nullptr);
    }
  }
  pclose(pipe);
  return kilobytes * 1000;
}

// Seconds of CPU time this process has used (user and system). `openssl speed` divides by its
// CPU time too, so both sides of the ratio hold on a machine that other work keeps busy.
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Best throughput of three rounds, each repeating op for about `seconds` / 3 of CPU time.
double throughput(std::size_t bytes, double seconds, const std::function<void()>& op) {
  double best = 0;
  for (int round = 0; round < 3; ++round) {
    const double start = cpuSeconds();
    std::size_t runs = 0;
    double elapsed = 0;
    do {
      op();
      ++runs;
      elapsed = cpuSeconds() - start;
    } while (elapsed < seconds / 3);
    best = std::max(best, static_cast<double>(bytes * runs) / elapsed);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  const AesKey key = AesKey::fromBytes(randomSecret(32).view()).value();

  std::printf("running openssl speed for the reference...\n");
  const double reference = opensslReference(3);
  if (reference <= 0) {
    std::fprintf(stderr, "could not read the output of openssl speed\n");
    return 1;
  }
  std::printf("%-34s %10.0f MB/s\n", "openssl speed aes-256-gcm (16 KiB)", reference / 1e6);

  for (std::size_t megabytes : {1, 10}) {
    const std::size_t size = megabytes * 1000 * 1000;
    const Bytes content = randomBytes(size);
    const Bytes blob = sealBlob(key, "attachment-id", "ws.1", "workspace-id", "image/webp", content).value();
    const double seal = throughput(size, seconds, [&] {
      auto sealed = sealBlob(key, "attachment-id", "ws.1", "workspace-id", "image/webp", content);
      if (!sealed.ok()) std::abort();
    });
    const double open = throughput(size, seconds, [&] {
      auto opened = openBlob(key, "attachment-id", blob);
      if (!opened.ok()) std::abort();
    });
    std::printf("%-34s %10.0f MB/s  %5.1f%% of reference\n", ("sealBlob " + std::to_string(megabytes) + " MB").c_str(),
                seal / 1e6, 100 * seal / reference);
    std::printf("%-34s %10.0f MB/s  %5.1f%% of reference\n", ("openBlob " + std::to_string(megabytes) + " MB").c_str(),
                open / 1e6, 100 * open / reference);
  }

  std::vector<double> times;
  const Bytes salt = randomBytes(16);
  for (int i = 0; i < 3; ++i) {
    const double start = cpuSeconds();
    auto derived = passphraseKey("correct horse battery staple", salt, kPassphraseIterations);
    times.push_back(cpuSeconds() - start);
    if (!derived.ok()) std::abort();
  }
  std::sort(times.begin(), times.end());
  std::printf("%-34s %10.3f s CPU (median of 3; best %.3f s)\n", "passphraseKey, 600,000 iterations", times[1], times[0]);
  return 0;
}
