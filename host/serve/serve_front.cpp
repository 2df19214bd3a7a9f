#include "host/serve/serve_front.h"

#include "host/app/log.h"
#include "host/serve/serve_server.h"

#include <signal.h>

#include <cstdio>

namespace vd::host::serve {
namespace {

// In a browser tab the page opens links and note tabs itself (it is already in the user's
// browser); the host only checks what it is asked to open.
class ServeShell final : public Shell {
 public:
  void raise() override {}
  Result<void> openInBrowser(const std::string&) override { return okResult(); }
  Result<void> openNoteWindow(const std::string&, const std::string&) override { return okResult(); }
};

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void blockStopSignals() {
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int runServeFront(const ServeFrontConfig& config, App& app, bridge::Dispatcher& dispatcher) {
  auto server =
      ServeServer::start({.port = config.port, .token = {}, .middleware = config.middleware}, dispatcher, config.assets);
  if (!server.ok()) {
    logWarning(server.error().message);
    return 1;
  }
  ServeShell shell;
  app.startup(shell);
  const std::string url = (*server)->url();
  std::printf("%s\n", url.c_str());
  std::fflush(stdout);
  if (config.instance) {
    config.instance->serve([&app, url](const std::vector<std::string>& args) {
      app.onSecondInstance(args);
      return json{{"url", url}}.dump();
    });
  }
  const sigset_t set = stopSignals();
  int signal = 0;
  sigwait(&set, &signal);
  logInfo("stopping");
  (*server)->stop(kGracefulStop);
  app.shutdown();
  return 0;
}

}  // namespace vd::host::serve
