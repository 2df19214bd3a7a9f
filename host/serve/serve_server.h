#pragma once
// `verdalis serve`: the page and the bridge over HTTP on 127.0.0.1, for any browser and for
// end-to-end tests.
//   GET  /?token=T            sets the session cookie and redirects to the page without the token
//   GET  /<file>              the page's files (cookie, X-Verdalis-Token header or ?token=)
//   POST /__verdalis/call     {"op": name, "args": [...]} -> {"ok": true, "result": R}
//                                                         or {"ok": false, "error": {code, message}}
//   GET  /__verdalis/events   Server-Sent Events; each "data:" line is {"name": n, "payload": p}
// Every request must name 127.0.0.1:PORT or localhost:PORT as Host, and a browser's Origin
// must be that address too: anything else gets 403; a missing or wrong token gets 401.
#include "core/bridge/dispatcher.h"
#include "host/assets/asset_provider.h"
#include "host/ota/bundle_serving.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace vd::host::serve {

struct ServeConfig {
  std::uint16_t port = 0;  // 0: any free port
  std::string token;       // empty: a fresh random one
  ota::PageMiddleware middleware;  // asked first for page files (a downloaded update bundle)
};

class ServeServer {
 public:
  static Result<std::unique_ptr<ServeServer>> start(ServeConfig config, bridge::Dispatcher& dispatcher,
                                                    std::shared_ptr<const AssetProvider> assets);
  ~ServeServer();  // stop(kGracefulStop) when not stopped yet
  ServeServer(const ServeServer&) = delete;
  ServeServer& operator=(const ServeServer&) = delete;

  std::uint16_t port() const;
  // The address to open, token included.
  std::string url() const;
  // Stops accepting, ends event streams, waits at most `grace` for calls in progress.
  void stop(std::chrono::milliseconds grace);

  class Impl;

 private:
  explicit ServeServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vd::host::serve
