#include "host/serve/serve_server.h"

#include "host/app/app.h"
#include "host/app/url.h"
#include "host/assets/bridge_scripts.h"
#include "host/serve/serve_access.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <condition_variable>
#include <deque>
#include <map>
#include <future>
#include <set>
#include <thread>

namespace vd::host::serve {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// 256 MiB cap for a request body; larger ones get 413.
constexpr std::size_t kMaxBody = 256u << 20;  // base64 of the largest local file, with room
// 16 KiB cap for request headers; larger ones get 431.
constexpr std::uint32_t kMaxHeader = 16 << 10;
// Applied afresh before each read and write, so a connection stalled for a minute is closed.
constexpr auto kIdleTimeout = std::chrono::seconds(60);
// A comment line every 20 seconds keeps an idle event stream alive.
constexpr auto kKeepAliveComment = std::chrono::seconds(20);

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Every response carries these headers; callers may overwrite them, as serveAsset does with
// cache-control.
Response makeResponse(const Request& req, http::status status, std::string body, std::string contentType) {
  Response res{status, req.version()};
  res.set(http::field::content_type, contentType);
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  res.set("Cross-Origin-Resource-Policy", "same-origin");
  res.set("X-Frame-Options", "DENY");
  res.body() = std::move(body);
  return res;
}

Response textResponse(const Request& req, http::status status, std::string text) {
  return makeResponse(req, status, std::move(text) + "\n", "text/plain; charset=utf-8");
}

std::string_view view(beast::string_view s) { return {s.data(), s.size()}; }

// Method, the path without its query, and every header are copied for the middleware.
ota::HttpRequest pageRequest(const Request& req, std::string_view path) {
  ota::HttpRequest out{std::string(view(req.method_string())), std::string(path), {}};
  for (const auto& field : req) out.headers.emplace_back(view(field.name_string()), view(field.value()));
  return out;
}

// Compact, with invalid UTF-8 replaced instead of throwing.
std::string dumpJson(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The query without its "token" parameter, for the redirect that takes the token out of the
// address bar (and so out of history and bookmarks).
std::string queryWithoutToken(std::string_view query) {
  std::string kept;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // "a=1&token=x&b" keeps "?a=1&b", "token=x" alone leaves "", and "tokens=1" is kept.
    if (pair.empty() || pair == "token" || pair.substr(0, 6) == "token=") continue;
    kept += kept.empty() ? "?" : "&";
    kept += pair;
  }
  return kept;
}

}  // namespace

// Replies and events arrive on other threads; they reach the server's thread only while this
// is open, so nothing is posted to a loop that no longer runs. It also counts the calls in
// progress, which a graceful stop waits for.
struct Gate {
  std::mutex mu;
  std::condition_variable idle;
  bool open = true;
  int callsInFlight = 0;
  asio::io_context* io = nullptr;

  template <typename Fn>
  void post(Fn fn) {
    std::lock_guard lock(mu);
    // Work offered after close is dropped.
    if (open) asio::post(*io, std::move(fn));
  }
  void callStarted() {
    std::lock_guard lock(mu);
    ++callsInFlight;
  }
  template <typename Fn>
  void callAnswered(Fn deliver) {
    std::lock_guard lock(mu);
    if (open) asio::post(*io, std::move(deliver));
    if (--callsInFlight == 0) idle.notify_all();
  }
  void waitIdle(std::chrono::milliseconds grace) {
    std::unique_lock lock(mu);
    // Returns when calls reach zero or the grace runs out, whichever is first.
    idle.wait_for(lock, grace, [this] { return callsInFlight == 0; });
  }
  void close() {
    std::lock_guard lock(mu);
    open = false;
  }
};

class EventStream;
class Session;

class ServeServer::Impl {
 public:
  Impl(ServeIdentity identity, bridge::Dispatcher& dispatcher, std::shared_ptr<const AssetProvider> assets)
      : identity_(std::move(identity)), dispatcher_(dispatcher), assets_(std::move(assets)), acceptor_(io_) {
    gate_->io = &io_;
  }

  void setMiddleware(ota::PageMiddleware middleware) { middleware_ = std::move(middleware); }
  Result<void> listen(std::uint16_t port);
  void run() {
    // The one thread that runs every handler, which is why the server-thread-only members need no
    // lock.
    thread_ = std::thread([this] { io_.run(); });
  }
  void stop(std::chrono::milliseconds grace);

  void route(const std::shared_ptr<Session>& session, Request req);
  bool stopping() const { return stopping_; }
  const ServeIdentity& identity() const { return identity_; }
  void forget(EventStream* stream);

 private:
  friend class ServeServer;
  void accept();
  void handleCall(const std::shared_ptr<Session>& session, const Request& req);
  void openEvents(const std::shared_ptr<Session>& session, const Request& req);
  void serveAsset(const std::shared_ptr<Session>& session, const Request& req, std::string_view path);

  ServeIdentity identity_;
  bridge::Dispatcher& dispatcher_;
  std::shared_ptr<const AssetProvider> assets_;
  ota::PageMiddleware middleware_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  // Shared with dispatcher callbacks, so it stays valid after Impl is gone.
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  std::set<std::shared_ptr<EventStream>> streams_;  // server thread only
  std::map<std::uint64_t, std::shared_ptr<Session>> awaitingAnswer_;  // server thread only
  std::uint64_t nextCall_ = 1;  // server thread only
  std::thread thread_;
  bool stopping_ = false;  // server thread only
  // Touched only by the caller of stop, never by the loop.
  bool stopped_ = false;
};

// Kept alive by the shared pointers held in its pending read or write handlers, or in
// awaitingAnswer_ while a call is pending.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(ServeServer::Impl& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {}

  void read() {
    // A Beast parser handles one message, so each request gets a new one carrying the limits.
    parser_.emplace();
    parser_->body_limit(kMaxBody);
    parser_->header_limit(kMaxHeader);
    stream_.expires_after(kIdleTimeout);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->onRead(ec);
    });
  }

  void respond(Response res) {
    // Once stopping, every response asks to close, so connections end after their last answer.
    res.keep_alive(keepAlive_ && !server_.stopping());
    res.prepare_payload();
    // The response lives in the handler so its buffers last until the write completes.
    auto shared = std::make_shared<Response>(std::move(res));
    stream_.expires_after(kIdleTimeout);
    http::async_write(stream_, *shared, [self = shared_from_this(), shared](beast::error_code ec, std::size_t) {
      if (ec || !shared->keep_alive()) {
        self->close();
        return;
      }
      // The next request is read only after this response is written: one request at a time per
      // connection.
      self->read();
    });
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

  tcp::socket releaseSocket() {
    // Cancels the timeout so it cannot close the socket after EventStream owns it.
    stream_.expires_never();
    return stream_.release_socket();
  }

 private:
  void onRead(beast::error_code ec) {
    if (ec == http::error::body_limit || ec == http::error::header_limit) {
      keepAlive_ = false;
      Request req;
      // The parser gave no request, so a blank HTTP/1.1 one supplies the version; keepAlive_ false
      // closes the connection after the answer.
      req.version(11);
      respond(textResponse(req, ec == http::error::body_limit ? http::status::payload_too_large
                                                               : http::status::request_header_fields_too_large,
                           "request too large"));
      return;
    }
    // Other errors, including the idle timeout and the client closing, end the connection without
    // an answer.
    if (ec) {
      close();
      return;
    }
    Request req = parser_->release();
    keepAlive_ = req.keep_alive();
    server_.route(shared_from_this(), std::move(req));
  }

  ServeServer::Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool keepAlive_ = true;
};

// One open /__verdalis/events response: events are written in emission order, one at a time.
class EventStream : public std::enable_shared_from_this<EventStream> {
 public:
  EventStream(ServeServer::Impl& server, tcp::socket socket, asio::io_context& io)
      : server_(server), socket_(std::move(socket)), keepAlive_(io) {}

  // A write starts only when the queue was empty; otherwise the running write's completion
  // continues, so at most one write is in flight and chunks never interleave.
  void enqueue(std::string chunk) {
    queue_.push_back(std::move(chunk));
    if (queue_.size() == 1) writeNext();
  }

  void scheduleKeepAlive() {
    keepAlive_.expires_after(kKeepAliveComment);
    // Holds a weak pointer, so the timer does not keep a forgotten stream alive; a cancelled wait
    // also returns here.
    keepAlive_.async_wait([weak = weak_from_this()](beast::error_code ec) {
      auto self = weak.lock();
      if (ec || !self) return;
      self->enqueue(": keep-alive\n\n");
      self->scheduleKeepAlive();
    });
  }

  void close(bridge::Dispatcher& dispatcher) {
    // 0 means no subscription, so a second close unsubscribes nothing.
    if (subscription_) dispatcher.unsubscribe(subscription_);
    subscription_ = 0;
    keepAlive_.cancel();
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

  int subscription_ = 0;

 private:
  void writeNext() {
    asio::async_write(socket_, asio::buffer(queue_.front()),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) {
                          // A failed write makes the server close and drop this stream, which
                          // unsubscribes it.
                          self->server_.forget(self.get());
                          return;
                        }
                        self->queue_.pop_front();
                        if (!self->queue_.empty()) self->writeNext();
                      });
  }

  ServeServer::Impl& server_;
  tcp::socket socket_;
  asio::steady_timer keepAlive_;
  std::deque<std::string> queue_;
};

Result<void> ServeServer::Impl::listen(std::uint16_t port) {
  beast::error_code ec;
  // Bound to loopback only.
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Error::make("os", "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
  // For port 0 the system picks a free port; the real one is stored so Host checks and url use it.
  identity_.port = acceptor_.local_endpoint().port();
  accept();
  return okResult();
}

void ServeServer::Impl::accept() {
  acceptor_.async_accept(io_, [this](beast::error_code ec, tcp::socket socket) {
    // The error is ignored and accepting stops, which is the acceptor closed by stop().
    if (ec) return;  // closed by stop()
    std::make_shared<Session>(*this, std::move(socket))->read();
    // Re-armed after every connection.
    accept();
  });
}

void ServeServer::Impl::route(const std::shared_ptr<Session>& session, Request req) {
  const std::string_view target = view(req.target());
  const auto q = target.find('?');
  // "/a?b=1" splits into path "/a" and query "b=1".
  const std::string_view path = target.substr(0, q);
  const std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  const auto params = parseQuery(query);
  const auto tokenParam = params.find("token");

  RequestFacts facts;
  facts.host = view(req[http::field::host]);
  if (auto it = req.find(http::field::origin); it != req.end()) facts.origin = view(it->value());
  facts.cookie = view(req[http::field::cookie]);
  facts.tokenHeader = view(req["X-Verdalis-Token"]);
  if (tokenParam != params.end()) facts.queryToken = tokenParam->second;

  // Access is checked before any routing, so assets need the token too.
  switch (checkAccess(facts, identity_)) {
    case Access::Forbidden:
      session->respond(textResponse(req, http::status::forbidden, "forbidden"));
      return;
    case Access::Unauthorized:
      session->respond(textResponse(req, http::status::unauthorized, "missing or wrong token"));
      return;
    case Access::Allowed:
      break;
  }

  if (path == "/__verdalis/call") {
    if (req.method() != http::verb::post) {
      session->respond(textResponse(req, http::status::method_not_allowed, "use POST"));
      return;
    }
    handleCall(session, req);
    return;
  }
  if (req.method() != http::verb::get) {
    session->respond(textResponse(req, http::status::method_not_allowed, "method not allowed"));
    return;
  }
  if (path == "/__verdalis/events") {
    openEvents(session, req);
    return;
  }
  // Only "/" with a token is redirected; "/?token=abc&x=1" goes to "/?x=1" and sets the cookie
  // that authenticates later requests.
  if (path == "/" && tokenParam != params.end()) {
    Response res = makeResponse(req, http::status::see_other, "", "text/plain; charset=utf-8");
    res.set(http::field::location, "/" + queryWithoutToken(query));
    res.set(http::field::set_cookie, sessionCookie(identity_));
    session->respond(std::move(res));
    return;
  }
  serveAsset(session, req, path);
}

void ServeServer::Impl::handleCall(const std::shared_ptr<Session>& session, const Request& req) {
  const std::string_view type = view(req[http::field::content_type]);
  // A prefix test, so "application/json; charset=utf-8" is accepted.
  if (type.substr(0, 16) != "application/json") {
    session->respond(textResponse(req, http::status::unsupported_media_type, "send application/json"));
    return;
  }
  const json body = json::parse(req.body(), nullptr, false);
  if (!body.is_object() || !body.contains("op") || !body["op"].is_string() ||
      (body.contains("args") && !body["args"].is_array())) {
    session->respond(textResponse(req, http::status::bad_request, "expected {\"op\": string, \"args\": array}"));
    return;
  }
  // Missing args become an empty array.
  const json args = body.contains("args") ? body["args"] : json::array();
  // Counted before dispatch, so stop waits for this call.
  gate_->callStarted();
  // The answer may come from any thread (the core's engine, a worker) and at any time, even after
  // this server is gone: it carries only an id, and is written on our thread while we run.
  const std::uint64_t id = nextCall_++;
  // Holding the session here keeps the connection alive until its answer.
  awaitingAnswer_.emplace(id, session);
  auto res = std::make_shared<Response>(makeResponse(req, http::status::ok, "", "application/json"));
  // The body is built on the answering thread; this is used only inside posted work, which runs on
  // the loop and only while the gate is open.
  dispatcher_.call(body["op"].get<std::string>(), args, [this, gate = gate_, id, res](Result<json> result) {
    const json envelope = result.ok() ? json{{"ok", true}, {"result", result.value()}}
                                      : json{{"ok", false}, {"error", result.error().toJson()}};
    res->body() = dumpJson(envelope);
    gate->callAnswered([this, id, res] {
      auto it = awaitingAnswer_.find(id);
      // The id is removed as it is used, so a session is answered at most once.
      if (it == awaitingAnswer_.end()) return;
      auto waiting = std::move(it->second);
      awaitingAnswer_.erase(it);
      waiting->respond(std::move(*res));
    });
  });
}

void ServeServer::Impl::openEvents(const std::shared_ptr<Session>& session, const Request& req) {
  if (stopping_) {
    session->respond(textResponse(req, http::status::service_unavailable, "stopping"));
    return;
  }
  // The socket moves to the stream; the session is not used again and is freed when route's caller
  // drops it.
  auto stream = std::make_shared<EventStream>(*this, session->releaseSocket(), io_);
  streams_.insert(stream);
  // Subscribe before the headers go out: once the page sees the stream open, no event is lost.
  stream->subscription_ = dispatcher_.subscribe(
      [gate = gate_, weak = std::weak_ptr<EventStream>(stream)](const std::string& name, const json& payload) {
        // For name "x" and payload 1 the chunk is `data: {"name":"x","payload":1}` and a blank
        // line.
        std::string chunk = "data: " + dumpJson(json{{"name", name}, {"payload", payload}}) + "\n\n";
        // Built on the emitting thread and posted; a stream already dropped is skipped through the
        // weak pointer.
        gate->post([weak, chunk = std::move(chunk)]() mutable {
          if (auto s = weak.lock()) s->enqueue(std::move(chunk));
        });
      });
  // Written by hand because Beast no longer owns the socket; with no length, the body runs until
  // close, and "retry" asks the browser to reconnect after 1000 ms.
  stream->enqueue(
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: text/event-stream\r\n"
      "Cache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Connection: close\r\n\r\n"
      "retry: 1000\n\n");
  stream->scheduleKeepAlive();
}

void ServeServer::Impl::serveAsset(const std::shared_ptr<Session>& session, const Request& req, std::string_view path) {
  // The host's own scripts (the bridge glue) always come from the host.
  const bool hostScript = path.starts_with("/__verdalis/");
  // Host scripts skip the middleware; when it answers nothing the request falls through to the
  // bundled assets.
  if (auto answer = middleware_ && !hostScript ? middleware_(pageRequest(req, path)) : std::nullopt) {
    // The empty content type is overwritten by the middleware's own headers, which may also
    // override no-cache.
    Response res = makeResponse(req, static_cast<http::status>(answer->status), std::move(answer->body), "");
    res.set(http::field::cache_control, "no-cache");
    for (const auto& [name, value] : answer->headers) res.set(name, value);
    if (answer->header("Content-Type").value_or("").starts_with("text/html")) {
      res.set("Content-Security-Policy", contentSecurityPolicy());
    }
    session->respond(std::move(res));
    return;
  }
  // A path that normaliseAssetPath rejects is answered 404, like an unknown asset.
  const auto normalised = normaliseAssetPath(path);
  const auto asset = normalised ? assets_->find(*normalised) : std::nullopt;
  if (!asset) {
    session->respond(textResponse(req, http::status::not_found, "not found"));
    return;
  }
  Response res = makeResponse(req, http::status::ok, std::string(asset->bytes), asset->contentType);
  // Cacheable assets may be kept but must be revalidated, instead of the default no-store.
  if (asset->cacheable) res.set(http::field::cache_control, "no-cache");
  if (asset->contentType.starts_with("text/html")) {
    res.set("Content-Security-Policy", contentSecurityPolicy());
  }
  session->respond(std::move(res));
}

void ServeServer::Impl::forget(EventStream* stream) {
  for (auto it = streams_.begin(); it != streams_.end(); ++it) {
    if (it->get() == stream) {
      (*it)->close(dispatcher_);
      streams_.erase(it);
      return;
    }
  }
}

void ServeServer::Impl::stop(std::chrono::milliseconds grace) {
  // Later calls, including the destructor's, do nothing.
  if (stopped_) return;
  stopped_ = true;
  // Run on the loop because streams_, the acceptor and stopping_ belong to its thread.
  asio::post(io_, [this] {
    stopping_ = true;
    beast::error_code ec;
    acceptor_.close(ec);
    for (const auto& s : streams_) s->close(dispatcher_);
    streams_.clear();
  });
  // The caller's thread blocks here, at most for the grace period.
  gate_->waitIdle(grace);
  {
    // Let the last answers start on their way before the loop stops.
    auto flushed = std::make_shared<std::promise<void>>();
    auto done = flushed->get_future();
    // The loop runs handlers in order, so when this marker runs the answers queued before it have
    // started writing; the wait is capped at 200 ms.
    asio::post(io_, [flushed] { flushed->set_value(); });
    done.wait_for(std::chrono::milliseconds(200));
  }
  // Closing the gate first means no late answer or event is posted to a loop that is about to
  // stop.
  gate_->close();
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

ServeServer::ServeServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ServeServer::~ServeServer() { stop(kGracefulStop); }

Result<std::unique_ptr<ServeServer>> ServeServer::start(ServeConfig config, bridge::Dispatcher& dispatcher,
                                                        std::shared_ptr<const AssetProvider> assets) {
  // An empty configured token means a fresh random one.
  ServeIdentity identity{config.port, config.token.empty() ? newToken() : config.token};
  auto impl = std::make_unique<Impl>(std::move(identity), dispatcher, std::move(assets));
  impl->setMiddleware(std::move(config.middleware));
  // Listening before run makes the port known and an accept pending when the thread starts.
  VD_TRY_VOID(impl->listen(config.port));
  impl->run();
  return std::unique_ptr<ServeServer>(new ServeServer(std::move(impl)));
}

std::uint16_t ServeServer::port() const { return impl_->identity().port; }

std::string ServeServer::url() const {
  // The token rides in this URL only once; the first visit to "/" redirects it into the cookie.
  return "http://127.0.0.1:" + std::to_string(port()) + "/?token=" + impl_->identity().token;
}

void ServeServer::stop(std::chrono::milliseconds grace) { impl_->stop(grace); }

}  // namespace vd::host::serve
