/*
 * Starts and stops a private PostgreSQL cluster by running scripts/pg.sh in a temporary folder.
 * start picks a free loopback port, runs the script's start command and keeps the last line it
 * prints as the connection string; the destructor runs stop on the same folder.
 */
#include "tests/server/support/pg_cluster.h"

#include "tests/support/subprocess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vd::test {
namespace {

const std::string kScript = std::string(VERDALIS_SOURCE_DIR) + "/scripts/pg.sh";

// Returns the script's last output line, or nullopt when it exits nonzero or does not exit within
// the wait.
std::optional<std::string> runScript(const std::vector<std::string>& args) {
  auto p = Subprocess::start(kScript, args, {"VERDALIS_PG_FAST=1"});
  std::optional<std::string> last;
  while (auto line = p.readLine(std::chrono::seconds(90))) last = *line;
  const auto status = p.wait(std::chrono::seconds(30));
  if (!status || *status != 0) return std::nullopt;
  return last;
}

}  // namespace

int freeLoopbackPort() {
  // Binding to port 0 lets the kernel pick a free port, which getsockname reads back before the
  // socket is closed.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::unique_ptr<PgCluster> PgCluster::start() {
  std::unique_ptr<PgCluster> cluster(new PgCluster());
  const auto conninfo = runScript({"start", cluster->dir_.path().string(), std::to_string(freeLoopbackPort())});
  // Anything that is not a connection string beginning with "host=" counts as a failed start.
  if (!conninfo || conninfo->find("host=") != 0) throw std::runtime_error("pg.sh start failed");
  cluster->conninfo_ = *conninfo;
  return cluster;
}

PgCluster::~PgCluster() { (void)runScript({"stop", dir_.path().string()}); }

}  // namespace vd::test
