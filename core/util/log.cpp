/*
 * Writes prefixed log lines to standard error.
 */
#include "core/util/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace vd {
namespace {

void writeLine(std::string_view level, std::string_view line) {
  static std::mutex mu;
  std::string text = "verdalis: ";
  text += level;
  text += line;
  text += '\n';
  // The line is built before locking, so the mutex guards only the write and flush, keeping lines
  // from different threads whole.
  std::lock_guard lock(mu);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void logInfo(std::string_view line) { writeLine("", line); }
void logWarning(std::string_view line) { writeLine("warning: ", line); }

}  // namespace vd
