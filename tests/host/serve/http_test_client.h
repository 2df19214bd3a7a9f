#pragma once
// A tiny blocking HTTP/1.1 client for tests of `verdalis serve`: raw requests (so a test can send
// any Host or Origin), whole responses, and Server-Sent Events read with a deadline.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace vd::test {

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

inline int connectLoopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On failure the descriptor is closed before throwing, so a caller owns fd only when the call
  // returns.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot connect");
  }
  return fd;
}

inline void sendAll(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL stops a peer that already closed from raising SIGPIPE; the error then shows as
    // n <= 0 and a throw.
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    // Short writes are normal on sockets, so the loop resumes at the first unsent byte.
    sent += static_cast<std::size_t>(n);
  }
}

// Reads until the deadline or end of stream; returns what arrived.
inline std::string readSome(int fd, std::chrono::milliseconds timeout, bool untilClose) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[8192];
  for (;;) {
    // The remaining time is recomputed on each pass, so the total wait never exceeds timeout
    // however many reads happen.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return out;
    pollfd p{fd, POLLIN, 0};
    // Zero means the wait ran out and negative means an error; both end the read with what arrived
    // so far.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return out;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A zero-byte read means the peer closed the stream.
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    // Without untilClose a single successful read is enough, so the event reader gets data back as
    // soon as any is available.
    if (!untilClose) return out;
  }
}

inline HttpReply parseReply(const std::string& raw) {
  HttpReply reply;
  const auto end = raw.find("\r\n\r\n");
  // Input that does not start with an HTTP/1.1 status line or lacks the blank line after the
  // headers yields status 0 with empty headers and body.
  if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return reply;
  // The three characters after "HTTP/1.1 " are the code, e.g. "HTTP/1.1 404 Not Found" gives 404.
  reply.status = std::stoi(raw.substr(9, 3));
  // Parsing starts after the status line, and each pass reads one header line, stopping at the
  // blank line.
  std::size_t pos = raw.find("\r\n") + 2;
  while (pos < end) {
    const auto eol = raw.find("\r\n", pos);
    const std::string line = raw.substr(pos, eol - pos);
    const auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A line without a colon gives npos, so colon + 1 wraps to 0 and the whole line becomes both
    // name and value.
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // A repeated header keeps only its last value.
    reply.headers[name] = value;
    pos = eol + 2;
  }
  // The body is everything after the blank line, and chunked encoding is not decoded.
  reply.body = raw.substr(end + 4);
  return reply;
}

// One request on its own connection; `extraHeaders` are full lines ending in "\r\n".
inline HttpReply httpRequest(std::uint16_t port, const std::string& method, const std::string& target,
                             const std::string& extraHeaders = "", const std::string& body = "",
                             std::optional<std::string> host = std::nullopt) {
  const int fd = connectLoopback(port);
  // Host defaults to the loopback address with the real port, which the server accepts as its own;
  // a test passes host to send a foreign one.
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: " +
                        host.value_or("127.0.0.1:" + std::to_string(port)) + "\r\nConnection: close\r\n" +
                        extraHeaders;
  // POST always gets a Content-Length, 0 for an empty body.
  if (!body.empty() || method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  sendAll(fd, request);
  // Connection: close makes the server end the connection after replying, so reading until close
  // returns the whole response.
  const std::string raw = readSome(fd, std::chrono::seconds(10), true);
  ::close(fd);
  return parseReply(raw);
}

inline HttpReply callOperation(std::uint16_t port, const std::string& token, const std::string& bodyJson,
                               const std::string& extraHeaders = "") {
  return httpRequest(port, "POST", "/__verdalis/call",
                     "Content-Type: application/json\r\nX-Verdalis-Token: " + token + "\r\n" + extraHeaders, bodyJson);
}

// An open /__verdalis/events stream.
class EventStreamReader {
 public:
  EventStreamReader(std::uint16_t port, const std::string& token) : fd_(connectLoopback(port)) {
    // There is no Connection: close here because the stream stays open for events, and the token
    // travels in the query rather than a header.
    sendAll(fd_, "GET /__verdalis/events?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nAccept: text/event-stream\r\n\r\n");
    // The stream counts as open once the headers arrived.
    while (buffer_.find("\r\n\r\n") == std::string::npos) {
      // Reads one chunk at a time until the header terminator shows up; an empty read means
      // timeout or close and throws.
      const std::string more = readSome(fd_, std::chrono::seconds(10), false);
      if (more.empty()) throw std::runtime_error("no event stream");
      buffer_ += more;
    }
    headers_ = parseReply(buffer_);
    // Bytes after the headers may already hold event data, so they seed the buffer that next()
    // reads from.
    buffer_ = headers_.body;
  }
  ~EventStreamReader() { ::close(fd_); }
  const HttpReply& headers() const { return headers_; }

  // The next "data:" payload, or nothing within the timeout.
  std::optional<std::string> next(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      while (true) {
        // Events are blocks separated by a blank line; for example "data: {\"n\":2}\n\n" yields
        // {"n":2}.
        const auto end = buffer_.find("\n\n");
        if (end == std::string::npos) break;
        const std::string block = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        // Blocks not starting with "data: " are skipped; for a data block everything after the
        // prefix is returned, including any further lines.
        if (block.compare(0, 6, "data: ") == 0) return block.substr(6);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // A single deadline covers all reads, so several partial chunks cannot stretch the wait
      // beyond timeout.
      if (left.count() <= 0) return std::nullopt;
      const std::string more = readSome(fd_, left, false);
      // Timeout and a closed connection both give nullopt, which the stop test relies on.
      if (more.empty()) return std::nullopt;
      buffer_ += more;
    }
  }

 private:
  int fd_;
  std::string buffer_;
  HttpReply headers_;
};

}  // namespace vd::test
