/*
 * Runs a program found through PATH, with its standard output and standard error both fed into one
 * pipe, reads that pipe to end of file, then reaps the child and reports its exit status.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <cerrno>
#include <unistd.h>

namespace vd::test {

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args) {
  ProgramRun run;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return run;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return run;
  }
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    ::execvp(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  char buffer[4096];
  ssize_t n;
  // Reading stops only at end of file or a real error; a read interrupted by a signal is retried.
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) run.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A failed exec shows as 127 from the child's _exit, while death by a signal gives -1.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace vd::test
