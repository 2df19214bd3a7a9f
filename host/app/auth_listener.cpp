/*
 * Serves the browser's sign-in callback over HTTP on a loopback socket with Boost.Beast, all on
 * one thread that runs the io_context. Listener accepts sockets and keeps only weak references to
 * them. Each Connection keeps itself alive through the shared_ptr captured by its pending handler,
 * and loops through readHeader, readBody and respond, then back to readHeader while the peer keeps
 * the connection open. Listener::serve alone turns a request into the callback payload and the
 * fixed page. Activity counts requests between header and answer, so shutdown can wait for them
 * before stopping the io_context and joining the thread.
 */
#include "host/app/auth_listener.h"

#include "host/app/url.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace vd::host {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kPage =
    "<!doctype html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>Verdalis</title>\n"
    "<style>\n"
    "html,body{margin:0;height:100%;font-family:system-ui,-apple-system,\"Segoe UI\",Roboto,sans-serif;"
    "background:#08130d;color:#e4f1e8}\n"
    "main{display:grid;place-items:center;min-height:100%;padding:32px;box-sizing:border-box;text-align:center}\n"
    "h1{font-size:22px;font-weight:600;margin:0 0 8px}\n"
    "p{margin:0;color:#9bb7a4;line-height:1.5}\n"
    "</style>\n"
    "</head>\n"
    "<body>\n"
    "<main>\n"
    "<div>\n"
    "<h1>Signed in to Verdalis</h1>\n"
    "<p>You can close this window and return to the app.</p>\n"
    "</div>\n"
    "</main>\n"
    "</body>\n"
    "</html>\n";

// A callback carries a handful of short parameters; anything much larger is not one.
constexpr std::uint32_t kMaxHeader = 64 << 10;
// Both limits come to 64 << 10 = 65536 bytes; a request past either one fails its read, and the
// Connection closes.
constexpr std::uint64_t kMaxBody = 64 << 10;
// Bodies and answers are tiny; a peer that stalls on them is dropped like a slow header.
constexpr auto kTransferLimit = std::chrono::seconds(10);

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Converts Beast's string_view to the standard one without copying, so the target can be split
// with std::string_view methods.
std::string_view view(beast::string_view s) { return {s.data(), s.size()}; }

// Every answer, errors included, carries no-store and nosniff. prepare_payload sets Content-Length
// from the body, and serve relies on that when it empties a HEAD answer's body afterwards.
Response answer(const Request& req, http::status status, std::string_view contentType, std::string_view body) {
  Response res{status, req.version()};
  res.set(http::field::content_type, beast::string_view(contentType.data(), contentType.size()));
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  res.body() = std::string(body);
  res.prepare_payload();
  return res;
}

Response plainText(const Request& req, http::status status, std::string_view text) {
  return answer(req, status, "text/plain; charset=utf-8", std::string(text) + "\n");
}

// Only used on authFromQuery payloads, which always hold all six fields as strings, so the lookup
// always finds a string.
bool hasValue(const json& payload, const char* field) { return !payload[field].get_ref<const std::string&>().empty(); }

// Counts requests between "headers read" and "answer written": a graceful stop waits for those.
struct Activity {
  std::mutex mu;
  std::condition_variable idle;
  // Each begin is matched by exactly one end: either in respond's write handler or in close while
  // busy_ is still set.
  int busy = 0;

  void begin() {
    std::lock_guard lock(mu);
    ++busy;
  }
  void end() {
    std::lock_guard lock(mu);
    if (--busy == 0) idle.notify_all();
  }
  // Returns as soon as busy is zero or when grace runs out. With the zero grace the destructor
  // passes, it does not wait at all.
  void waitIdle(std::chrono::milliseconds grace) {
    std::unique_lock lock(mu);
    idle.wait_for(lock, grace, [this] { return busy == 0; });
  }
};

class Listener;

// Owned only by the shared_ptr copies captured in its pending handlers; once no read or write is
// outstanding it is destroyed, and the Listener's weak_ptr expires.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Listener& owner, tcp::socket socket) : owner_(owner), stream_(std::move(socket)) {}
  void readHeader();
  void close();
  bool busy() const { return busy_; }

 private:
  void readBody();
  void respond(Response res);

  Listener& owner_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  // Kept in an optional so that each request on a kept-alive connection gets a freshly emplaced
  // parser. buffer_ outlives requests because it may already hold bytes of the next one.
  std::optional<http::request_parser<http::string_body>> parser_;
  // Set from a complete header until the answer is written or the connection closes; shutdown
  // spares connections that have it set. Only touched on the listener thread.
  bool busy_ = false;
};

class Listener final : public AuthListener {
 public:
  explicit Listener(std::function<void(const json&)> onCallback)
      : onCallback_(std::move(onCallback)), acceptor_(io_) {}
  ~Listener() override { shutdown(std::chrono::milliseconds(0)); }

  // Binds only the IPv4 loopback address. When the port is taken, bind fails and the error carries
  // the address, the step and the system message; no accept loop or thread is started then.
  Result<void> listen(std::uint16_t port) {
    const std::string address = "127.0.0.1:" + std::to_string(port);
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    beast::error_code ec;
    acceptor_.open(endpoint.protocol(), ec);
    // Lets a restarted program take the port over from connections still in TIME_WAIT; a socket
    // that actually listens there still makes bind fail.
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    const char* step = "bind";
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) {
      step = "listen";
      acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
      return Error::make("listen", "cannot listen on " + address + " (is another Verdalis already running?): " + step +
                                       ": " + ec.message());
    }
    // The first async_accept is queued before run starts, so io_.run has work and does not return
    // at once.
    accept();
    thread_ = std::thread([this] { io_.run(); });
    return okResult();
  }

  void shutdown(std::chrono::milliseconds grace) override {
    // exchange lets only the first call do anything; the destructor's own call after an explicit
    // shutdown returns here.
    if (stopped_.exchange(true)) return;
    // Posted so the acceptor, connections_ and stopping_ are touched only on the listener thread.
    asio::post(io_, [this] {
      stopping_ = true;
      beast::error_code ec;
      acceptor_.close(ec);
      // Connections waiting for a request go now; those answering one may finish.
      for (auto it = connections_.begin(); it != connections_.end();) {
        auto conn = it->lock();
        if (!conn || !conn->busy()) {
          if (conn) conn->close();
          it = connections_.erase(it);
        } else {
          ++it;
        }
      }
    });
    // Blocks the caller while the listener thread keeps serving requests already past their
    // header; respond sees stopping and closes each one after answering.
    activity_.waitIdle(grace);
    // stop abandons whatever is still pending once grace has run out; join ensures no handler runs
    // after shutdown returns.
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // serveAuth: answers one request; the only place that decides what a callback is.
  Response serve(const Request& req) {
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      return plainText(req, http::status::method_not_allowed, "method not allowed");
    }
    // Splits at the first '?': "/callback?code=x&state=y" gives path "/callback" and query
    // "code=x&state=y".
    const std::string_view target = view(req.target());
    const auto q = target.find('?');
    const std::string_view path = target.substr(0, q);
    const std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
    if (path != "/callback" && path != "/") return plainText(req, http::status::not_found, "404 page not found");

    const json payload = authFromQuery(query);
    // "/callback" always emits, even with an empty query; "/" emits only with a code, error or
    // integration, so "/?code=abc" emits while a bare "/" just shows the page. onCallback runs on
    // the listener thread before the answer is built.
    const bool emit =
        path == "/callback" || hasValue(payload, "code") || hasValue(payload, "error") || hasValue(payload, "integration");
    if (emit) onCallback_(payload);
    Response res = answer(req, http::status::ok, "text/html; charset=utf-8", kPage);
    if (req.method() == http::verb::head) res.body().clear();  // headers only, length of the page kept
    return res;
  }

  bool stopping() const { return stopping_; }
  Activity& activity() { return activity_; }

 private:
  // Each accepted socket becomes a Connection and the next accept is queued; any error, including
  // the one from closing the acceptor, ends the loop.
  void accept() {
    acceptor_.async_accept(io_, [this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;  // closed by shutdown
      auto conn = std::make_shared<Connection>(*this, std::move(socket));
      // Pruning expired entries on every accept keeps finished connections from piling up in the
      // vector.
      std::erase_if(connections_, [](const std::weak_ptr<Connection>& c) { return c.expired(); });
      connections_.push_back(conn);
      conn->readHeader();
      accept();
    });
  }

  std::function<void(const json&)> onCallback_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::vector<std::weak_ptr<Connection>> connections_;  // listener thread only
  bool stopping_ = false;                               // listener thread only
  std::atomic<bool> stopped_{false};
  Activity activity_;
  std::thread thread_;
};

// The stopping check after the header means no new request starts once shutdown has begun, while
// the timer covers both a slow first request and an idle kept-alive one.
void Connection::readHeader() {
  parser_.emplace();
  parser_->header_limit(kMaxHeader);
  parser_->body_limit(kMaxBody);
  // The limit also covers a kept-alive connection waiting for its next request.
  stream_.expires_after(kAuthHeaderLimit);
  http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec || self->owner_.stopping()) {
      self->close();
      return;
    }
    // busy_ and begin mark the request as in progress before its body is read, so shutdown waits
    // for it from here on.
    self->busy_ = true;
    self->owner_.activity().begin();
    self->readBody();
  });
}

void Connection::readBody() {
  stream_.expires_after(kTransferLimit);
  http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec) {
      self->close();
      return;
    }
    // serve runs synchronously here, so the callback has finished before the answer is written.
    self->respond(self->owner_.serve(self->parser_->get()));
  });
}

void Connection::respond(Response res) {
  // Kept alive only if the client asked for it and no shutdown has begun.
  const bool keepAlive = parser_->get().keep_alive() && !owner_.stopping();
  res.keep_alive(keepAlive);
  // The response is moved into a shared_ptr that the handler holds, so it outlives the
  // asynchronous write.
  auto shared = std::make_shared<Response>(std::move(res));
  stream_.expires_after(kTransferLimit);
  http::async_write(stream_, *shared, [self = shared_from_this(), shared, keepAlive](beast::error_code ec, std::size_t) {
    // busy_ is cleared before any close, so close does not call end a second time.
    self->busy_ = false;
    self->owner_.activity().end();
    if (ec || !keepAlive || self->owner_.stopping()) {
      self->close();
      return;
    }
    self->readHeader();
  });
}

// Ends the activity of a request that failed mid-read or mid-write, so waitIdle does not wait for
// an answer that will never come; socket errors are ignored.
void Connection::close() {
  if (busy_) {
    busy_ = false;
    owner_.activity().end();
  }
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream_.close();
}

}  // namespace

std::string_view authConfirmationPage() { return kPage; }

// If listen fails, VD_TRY_VOID returns its error and the Listener is destroyed; its destructor's
// shutdown then stops an io_context that never ran.
Result<std::unique_ptr<AuthListener>> startAuthListener(std::function<void(const json&)> onCallback,
                                                        std::uint16_t port) {
  auto listener = std::make_unique<Listener>(std::move(onCallback));
  VD_TRY_VOID(listener->listen(port));
  return std::unique_ptr<AuthListener>(std::move(listener));
}

}  // namespace vd::host
