/*
 * Implements executable lookup and detached launching on Linux. startDetached builds argv and the
 * merged environment before forking, double-forks so the program is reparented away from us, and
 * learns of a failed chdir or exec through a close-on-exec pipe. The caller's intermediate child
 * is reaped at once, so only the running program remains.
 */
#include "host/platform/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace vd::host::platform {

Result<std::filesystem::path> currentExecutable() {
  std::error_code ec;
  // The kernel exposes the running binary as this symbolic link.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error::make("os", ec.message());
  return path;
}

namespace {

std::vector<std::string> mergedEnvironment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    // Matches by the "NAME=" prefix, so an extra "PATH" replaces "PATH=/usr/bin" but leaves
    // "PATHX=1" alone.
    for (const auto& [name, _] : extra) replaced = replaced || entry.compare(0, name.size() + 1, name + "=") == 0;
    if (!replaced) env.push_back(entry);
  }
  // Overrides are appended after the inherited entries, in the order given.
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

// Writes the whole buffer, retrying after signals; used only between fork and exec.
void writeAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // A failed or zero-length write just gives up; the child exits right after and the parent then
    // reads fewer bytes than an int.
    if (n <= 0) return;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

Result<void> startDetached(const DetachedProcess& process) {
  // Everything the child needs is prepared before fork: only async-signal-safe calls after it.
  std::vector<std::string> envStore = mergedEnvironment(process.env);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore;
  argStore.push_back(process.program);
  argStore.insert(argStore.end(), process.args.begin(), process.args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Converted to a std::string before fork because building it allocates, which the child may not
  // do.
  const std::string workDir = process.workDir.string();

  // The grandchild reports a failed chdir or exec through this pipe; a successful exec closes
  // it (close-on-exec), so an empty read means the program is running.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return Error::make("os", std::strerror(errno));
  const pid_t child = ::fork();
  if (child < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return Error::make("os", std::strerror(err));
  }
  if (child == 0) {
    ::close(report[0]);
    ::setsid();
    // The session leader forks again and exits at once, so the grandchild is no longer our child
    // and is reaped by the system instead of us.
    const pid_t grandchild = ::fork();
    // Exit status 1 marks a failed second fork, which the status check at the end reports.
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    int err = 0;
    if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) err = errno;
    if (err == 0) {
      ::execvpe(argv[0], argv.data(), envp.data());
      err = errno;
    }
    // Reached only when chdir or exec failed; the errno value is sent raw to the parent.
    writeAll(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int childErr = 0;
  ssize_t n;
  do {
    // Blocks until the grandchild writes or its end of the pipe closes through exec or exit; an
    // int-sized read means failure.
    n = ::read(report[0], &childErr, sizeof childErr);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof childErr)) return Error::make("os", std::strerror(childErr));
  // No pipe report but a non-zero status means the intermediate child could not fork.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Error::make("os", "cannot start " + process.program);
  return okResult();
}

}  // namespace vd::host::platform
