/*
 * Runs the HTTP/1.1 front on Boost.Asio and Beast. listen opens and binds the acceptor inside
 * Impl. serve stores the handler, arms the accept loop and starts threads that all run one
 * io_context. Each accepted socket gets a Session on its own strand, which loops read, handler,
 * write until an error, a non-keep-alive reply or the idle timer closes it. stop halts the
 * io_context and joins the threads.
 */
#include "server/http_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <iostream>
#include <thread>

namespace vd::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

HttpResponse withBody(int status, std::string body, const char* contentType) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  r.set("Content-Type", contentType);
  return r;
}

}  // namespace

HttpResponse HttpResponse::json(int status, const vd::json& body) {
  // No indentation, and invalid UTF-8 in strings is replaced instead of throwing, so building a
  // reply never fails on bad text.
  return withBody(status, body.dump(-1, ' ', false, vd::json::error_handler_t::replace), "application/json; charset=utf-8");
}

HttpResponse HttpResponse::html(int status, std::string body) {
  return withBody(status, std::move(body), "text/html; charset=utf-8");
}

HttpResponse HttpResponse::redirect(const std::string& location) {
  HttpResponse r;
  r.status = 303;
  r.set("Location", location);
  return r;
}

namespace {

// Rearmed before each read, so it bounds the wait for one whole request, including a slow sender.
constexpr auto kIdleLimit = std::chrono::seconds(30);
constexpr std::uint32_t kHeaderLimit = 16 * 1024;

HttpResponse errorResponse(int status, const std::string& code, const std::string& message) {
  return HttpResponse::json(status, {{"code", code}, {"message", message}});
}

// Each pending callback captures shared_from_this, which keeps the session alive; once none is
// pending it is destroyed.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, const HttpHandler& handler, std::size_t maxBody)
      : stream_(std::move(socket)), handler_(handler), maxBody_(maxBody) {}

  void start() { read(); }

 private:
  void read() {
    // A parser serves one message only, so each request gets a fresh one with the limits set
    // again.
    parser_.emplace();
    parser_->body_limit(maxBody_);
    parser_->header_limit(kHeaderLimit);
    stream_.expires_after(kIdleLimit);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->onRead(ec);
    });
  }

  void onRead(beast::error_code ec) {
    // Ordinary ends of a connection, including the idle timeout, close quietly without a reply.
    if (ec == http::error::end_of_stream || ec == asio::error::operation_aborted || ec == beast::error::timeout ||
        ec == asio::error::connection_reset || ec == asio::error::eof) {
      return close();
    }
    // Limit and parse errors are answered with keep-alive false, so the connection closes after
    // the reply.
    if (ec == http::error::body_limit) return send(errorResponse(413, "too_large", "request body too large"), false, false);
    if (ec == http::error::header_limit) return send(errorResponse(431, "too_large", "request headers too large"), false, false);
    if (ec) return send(errorResponse(400, "bad_request", "malformed HTTP request"), false, false);

    auto& msg = parser_->get();
    HttpRequest request;
    request.method = std::string(msg.method_string());
    const std::string_view target(msg.target().data(), msg.target().size());
    const auto q = target.find('?');
    request.path = std::string(target.substr(0, q));
    // Example: "/a?b=1" gives path "/a" and query "b=1"; without a "?" the query is empty.
    request.query = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
    for (const auto& field : msg) {
      std::string name(field.name_string());
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // emplace keeps the first value when a header name repeats.
      request.headers.emplace(std::move(name), std::string(field.value()));
    }
    request.body = std::move(msg.body());
    HttpResponse response;
    try {
      // The handler runs on the I/O thread and may block, so the thread count bounds how many
      // requests are handled at once.
      response = handler_(request);
    } catch (const std::exception& e) {
      std::cerr << "verdalis-server: handler failed: " << e.what() << "\n";
      response = errorResponse(500, "internal", "internal error");
    }
    send(std::move(response), msg.keep_alive(), request.method == "HEAD");
  }

  template <typename Message>
  void write(std::shared_ptr<Message> message) {
    const bool keepAlive = message->keep_alive();
    // Capturing message keeps the response alive until the asynchronous write completes.
    http::async_write(stream_, *message, [self = shared_from_this(), message, keepAlive](beast::error_code ec, std::size_t) {
      if (ec || !keepAlive) return self->close();
      self->read();
    });
  }

  void send(HttpResponse response, bool keepAlive, bool headOnly) {
    const auto fill = [&](auto& message) {
      message.result(static_cast<unsigned>(response.status));
      message.version(11);
      message.set(http::field::server, "verdalis-server");
      // Beast's set replaces a field of the same name, so a later handler header wins and can
      // override Server.
      for (const auto& [name, value] : response.headers) message.set(name, value);
      message.keep_alive(keepAlive);
    };
    if (response.file) {
      beast::error_code ec;
      http::file_body::value_type file;
      file.open(response.file->c_str(), beast::file_mode::scan, ec);
      // The 404 reply has no file, so this second call does not recurse again.
      if (ec) return send(errorResponse(404, "not_found", "not found"), keepAlive, headOnly);
      const auto size = file.size();
      if (headOnly) {
        auto message = std::make_shared<http::response<http::empty_body>>();
        fill(*message);
        // A HEAD reply reports the file's size without reading it.
        message->content_length(size);
        return write(message);
      }
      auto message = std::make_shared<http::response<http::file_body>>();
      fill(*message);
      message->body() = std::move(file);
      message->prepare_payload();
      return write(message);
    }
    if (headOnly) {
      auto message = std::make_shared<http::response<http::empty_body>>();
      fill(*message);
      message->content_length(response.body.size());
      return write(message);
    }
    auto message = std::make_shared<http::response<http::string_body>>();
    fill(*message);
    message->body() = std::move(response.body);
    message->prepare_payload();
    write(message);
  }

  void close() {
    beast::error_code ignored;
    // Only the sending side is shut; the socket closes when the session is destroyed.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  // Refers to Impl::handler, which outlives every session while Impl exists.
  const HttpHandler& handler_;
  std::size_t maxBody_;
};

}  // namespace

struct HttpServer::Impl {
  explicit Impl(const HttpServerOptions& o) : options(o), acceptor(ioc) {}

  void accept() {
    // Each socket gets its own strand, so one connection's handlers never run concurrently even
    // with many threads.
    acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
      // Aborted only when the acceptor or io_context is stopped; the loop ends without rearming.
      if (ec == asio::error::operation_aborted) return;
      if (!ec) std::make_shared<Session>(std::move(socket), handler, options.maxBodyBytes)->start();
      // Other accept errors skip that connection but keep accepting.
      accept();
    });
  }

  HttpServerOptions options;
  HttpHandler handler;
  asio::io_context ioc;
  tcp::acceptor acceptor;
  std::vector<std::thread> threads;
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() { stop(); }

Result<std::unique_ptr<HttpServer>> HttpServer::listen(const HttpServerOptions& options) {
  auto impl = std::make_unique<Impl>(options);
  beast::error_code ec;
  const auto address = asio::ip::make_address(options.address, ec);
  if (ec) return Error::make("config", "bad listen address: " + options.address);
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(options.port));
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Error::make("listen", "cannot listen on " + options.address + ":" + std::to_string(options.port) +
                                           ": " + ec.message());
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

void HttpServer::serve(HttpHandler handler) {
  impl_->handler = std::move(handler);
  impl_->accept();
  // At least one thread runs even if the option is zero or negative.
  for (int i = 0; i < std::max(1, impl_->options.threads); ++i)
    impl_->threads.emplace_back([ioc = &impl_->ioc] { ioc->run(); });
}

// With port 0 this reports the port the system chose.
int HttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }

void HttpServer::runUntilSignalled() {
  // A separate io_context blocks only the calling thread; run returns once the single wait
  // completes.
  asio::io_context signals;
  asio::signal_set set(signals, SIGINT, SIGTERM);
  set.async_wait([](beast::error_code, int) {});
  signals.run();
  stop();
}

void HttpServer::stop() {
  if (!impl_) return;
  // Makes run return in every worker; sessions still in progress are abandoned.
  impl_->ioc.stop();
  for (auto& t : impl_->threads)
    if (t.joinable()) t.join();
  // Clearing the list makes a later call, such as the destructor's, join nothing.
  impl_->threads.clear();
}

}  // namespace vd::server
