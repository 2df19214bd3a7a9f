#pragma once
// Child processes for tests that need two real processes (second launches, two windows on one
// profile, crash recovery). Arguments go straight to exec: no shell.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vd::test {

class Subprocess {
 public:
  // Starts program with args; stdout is captured line by line, stderr passes through.
  static Subprocess start(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& extraEnv = {});
  ~Subprocess();  // kills the child if it still runs
  Subprocess(Subprocess&& other) noexcept;
  Subprocess& operator=(Subprocess&&) = delete;

  // Next line of standard output, or nothing on end of output or timeout.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits for exit; the exit status, or -signal when killed; nothing on timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void kill(int signal);
  int pid() const { return pid_; }

 private:
  Subprocess(int pid, int outFd) : pid_(pid), outFd_(outFd) {}
  int pid_ = -1;
  int outFd_ = -1;
  std::string buffer_;
  bool exited_ = false;
  int status_ = 0;
};

// Absolute path of a program built in this tree (for example "host/verdalis").
std::string builtProgram(const std::string& relativePath);

}  // namespace vd::test
