#pragma once
// The HTTP/1.1 front (Boost.Beast inside http_server.cpp): a pool of threads reading requests
// asynchronously and answering each with the handler. Handlers may block (database calls);
// every connection has an idle limit, and bodies above the limit are refused with 413.
#include "core/util/result.h"
#include "server/http.h"

#include <functional>
#include <memory>
#include <string>

namespace vd::server {

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

struct HttpServerOptions {
  std::string address = "127.0.0.1";
  int port = 0;  // 0: any free port
  int threads = 8;
  std::size_t maxBodyBytes = 32u << 20;
};

class HttpServer {
 public:
  // Binds and listens; nothing is accepted before serve().
  static Result<std::unique_ptr<HttpServer>> listen(const HttpServerOptions& options);
  ~HttpServer();  // stops and joins
  int port() const;
  // Starts the threads that accept and answer requests with handler.
  void serve(HttpHandler handler);
  // Blocks until SIGINT or SIGTERM, then stops.
  void runUntilSignalled();
  void stop();

  struct Impl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vd::server
