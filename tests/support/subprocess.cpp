/*
 * Starts a child through execve with the caller's environment plus extra entries, and keeps only
 * the read end of a pipe carrying its standard output. readLine serves that output line by line
 * from a buffer that holds partial lines between calls. wait polls for exit without blocking and
 * caches the status, and the destructor kills and reaps any child not yet seen to exit.
 */
#include "tests/support/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vd::test {

Subprocess Subprocess::start(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& extraEnv) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> envStore;
  // The environ strings are copied so that envp can point into storage that stays alive until
  // execve.
  for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
  for (const auto& e : extraEnv) envStore.push_back(e);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // execve does no PATH search, so program must be a path such as the one builtProgram returns;
  // standard error is left as it is.
  if (pid == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  return Subprocess(pid, pipeFds[0]);
}

Subprocess::Subprocess(Subprocess&& other) noexcept
    : pid_(other.pid_), outFd_(other.outFd_), buffer_(std::move(other.buffer_)), exited_(other.exited_),
      status_(other.status_) {
  // The moved-from object is left with no pid and no descriptor, so its destructor does nothing.
  other.pid_ = -1;
  other.outFd_ = -1;
}

Subprocess::~Subprocess() {
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (outFd_ >= 0) ::close(outFd_);
}

std::optional<std::string> Subprocess::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // A line already buffered is returned first, without its newline; text after the last newline
    // waits for more input.
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The deadline covers the whole call, not each read.
    if (left.count() <= 0 || outFd_ < 0) return std::nullopt;
    pollfd p{outFd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t n = ::read(outFd_, chunk, sizeof chunk);
    // End of output also ends the call, so a final piece of text with no newline is never
    // returned.
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<int> Subprocess::wait(std::chrono::milliseconds timeout) {
  if (exited_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      // A child killed by SIGKILL yields -9.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

void Subprocess::kill(int signal) {
  if (pid_ > 0 && !exited_) ::kill(pid_, signal);
}

std::string builtProgram(const std::string& relativePath) {
  return std::string(VERDALIS_BINARY_DIR) + "/" + relativePath;
}

}  // namespace vd::test
