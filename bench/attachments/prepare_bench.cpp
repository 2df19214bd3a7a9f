// Preparing 20 camera-sized JPEGs (4000 x 3000) for a note, against `cwebp -q 82 -resize` on the
// same files, in one run. Also the peak memory one preparation takes beyond what the process
// held before, against one decoded picture (4 bytes per pixel). Photos are made by ImageMagick.
//
//   attachments_prepare_bench [count = 20]
#include "core/attachments/prepare.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Forks and execs the absolute program path in args[0] directly, with no PATH search. A failed
// exec ends the child with 127. The parent waits and returns the child's exit code, or -1 if the
// child did not exit normally. Callers treat any nonzero value as failure.
int run(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads the whole file into memory. If the file cannot be opened, the stream fails and the vector
// comes back empty.
std::vector<std::uint8_t> slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The process's resident peak in KiB (VmHWM), which writing "5" to clear_refs resets.
long peakKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The line looks like "VmHWM:   123456 kB". atol skips the spaces after the six-character
    // prefix and stops at " kB", so the figure is already in KiB. The function gives 0 if the
    // field is absent.
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}
// The current resident size, parsed the same way. main takes it as the baseline, so the peak minus
// it is what one preparation added.
long currentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main(int argc, char** argv) {
  // Any argument atoi cannot read gives a count of 0.
  const int count = argc > 1 ? std::atoi(argv[1]) : 20;
  // The process id in the folder name keeps two runs at the same time from sharing files.
  const fs::path dir = fs::temp_directory_path() / ("vd-prepare-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::vector<fs::path> photos;
  for (int i = 0; i < count; ++i) {
    const fs::path photo = dir / ("photo" + std::to_string(i) + ".jpg");
    // Plasma noise scaled up, JPEG quality 90: about as heavy to code as a camera photo.
    if (run({"/usr/bin/convert", "-seed", std::to_string(i + 1), "-size", "1000x750", "plasma:fractal", "-resize",
             "4000x3000!", "-quality", "90", photo.string()}) != 0) {
      std::fprintf(stderr, "ImageMagick failed\n");
      return 1;
    }
    photos.push_back(photo);
  }

  std::size_t ourBytes = 0;
  long worstPeak = 0;
  double ours = 0;
  for (const auto& photo : photos) {
    // The file is read before the baseline is taken, so the input buffer counts as already held.
    // Reading it is also left out of the timing.
    auto bytes = slurp(photo);
    const long before = currentKiB();
    // The baseline is read first, then the peak is reset to the current size. peakKiB() minus
    // before is then the most the call below added on top of the input.
    resetPeak();
    const auto start = Clock::now();
    // The bytes are moved in, so prepareImage holds the same input buffer rather than a second
    // copy.
    auto prepared = vd::attachments::prepareImage("image/jpeg", std::move(bytes));
    ours += std::chrono::duration<double>(Clock::now() - start).count();
    // Only the worst photo's peak is kept and printed.
    worstPeak = std::max(worstPeak, peakKiB() - before);
    if (!prepared.ok()) {
      std::fprintf(stderr, "%s: %s\n", photo.c_str(), prepared.error().message.c_str());
      return 1;
    }
    ourBytes += prepared->bytes.size();
  }

  double reference = 0;
  std::size_t theirBytes = 0;
  for (const auto& photo : photos) {
    const fs::path out = photo.string() + ".webp";
    const auto start = Clock::now();
    // The reference scales to 2048 x 1536. Its time includes starting the cwebp process for each
    // photo.
    if (run({"/usr/bin/cwebp", "-quiet", "-q", "82", "-resize", "2048", "1536", photo.string(), "-o", out.string()}) != 0) {
      std::fprintf(stderr, "cwebp failed\n");
      return 1;
    }
    reference += std::chrono::duration<double>(Clock::now() - start).count();
    theirBytes += fs::file_size(out);
  }
  fs::remove_all(dir);

  // 4000 x 3000 x 4 / 1024 = 46,875 KiB, about 45.8 MB. For example, a worst peak of 100,000 KiB
  // prints as 2.13 x one decoded picture.
  const double decodedKiB = 4000.0 * 3000.0 * 4.0 / 1024.0;
  std::printf("photos: %d of 4000 x 3000\n", count);
  // The per-photo figure is 1000 * total / count. For example, 6 s over 20 photos prints 300 ms
  // each. Sizes are divided down to whole KB.
  std::printf("prepareImage: %.2f s (%.0f ms each), output %zu KB\n", ours, 1000 * ours / count, ourBytes / 1024);
  std::printf("cwebp -q 82 -resize: %.2f s (%.0f ms each), output %zu KB\n", reference, 1000 * reference / count,
              theirBytes / 1024);
  // A ratio above 1 means prepareImage took longer than cwebp in total.
  std::printf("time ratio (ours / cwebp): %.2f (target at most 1.5)\n", ours / reference);
  std::printf("peak memory of one preparation: %.1f MB = %.2f x one decoded picture (target at most 3)\n",
              worstPeak / 1024.0, worstPeak / decodedKiB);
  return 0;
}
