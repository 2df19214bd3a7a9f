#pragma once
// Runs an outside program to completion (independent readers such as python3, unzip and
// xmllint) and hands back what it printed. Arguments go straight to exec: no shell.
#include <string>
#include <vector>

namespace vd::test {

struct ProgramRun {
  int status = -1;     // exit status, or -1 when it could not run or was killed
  std::string output;  // standard output and standard error, interleaved
};

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args);

}  // namespace vd::test
