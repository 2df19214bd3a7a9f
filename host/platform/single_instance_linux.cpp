/*
 * Keeps one primary process per runtime folder with an flock-held lock file and a Unix socket next
 * to it. acquire either takes the lock, clears a stale socket, binds and listens, and returns a
 * Primary, or finds the lock held and hands the arguments over the socket with handOver. serve
 * starts a thread that accepts connections, checks the peer's uid, reads one JSON line, calls the
 * handler and writes one reply line. The destructor wakes that thread through a pipe, joins it,
 * then closes and unlinks the socket before the lock is released. Both sides speak one
 * newline-terminated line each way.
 */
#include "host/platform/single_instance.h"

#include "core/platform/profile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

namespace vd::host::platform {
namespace {

// A line longer than 1 MiB without a newline is abandoned by readLine.
constexpr std::size_t kMaxMessage = 1 << 20;
constexpr auto kConnectPatience = std::chrono::seconds(3);
constexpr auto kReplyPatience = std::chrono::seconds(15);
constexpr int kReadPatienceMs = 5000;

// Reads errno, so it must be called before anything else can overwrite it.
Error systemError(const std::string& what) { return Error::make("os", what + ": " + std::strerror(errno)); }

// Move-only owner of a descriptor; -1 means empty, and reset closes at most once.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// A socket address for a path inside dir. Paths too long for sun_path go through the open
// folder's /proc/self/fd entry, which names the same place in a few bytes.
std::optional<sockaddr_un> socketAddress(const std::filesystem::path& dir, int dirFd, const std::string& name) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = (dir / name).string();
  // ">=" leaves room for the terminating NUL; with descriptor 5 and name "x.sock" the short form
  // is "/proc/self/fd/5/x.sock".
  if (path.size() >= sizeof addr.sun_path) path = "/proc/self/fd/" + std::to_string(dirFd) + "/" + name;
  if (path.size() >= sizeof addr.sun_path) return std::nullopt;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// Reads up to the first '\n' (not included), with a deadline; nothing on timeout, error,
// oversize or a close before the newline.
std::optional<std::string> readLine(int fd, int timeoutMs) {
  std::string line;
  // One deadline for the whole line, not per read, so a peer trickling bytes still times out.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char chunk[4096];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    line.append(chunk, static_cast<std::size_t>(n));
    // Bytes after the first newline are dropped.
    if (auto nl = line.find('\n'); nl != std::string::npos) return line.substr(0, nl);
    if (line.size() > kMaxMessage) return std::nullopt;
  }
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a peer that hung up into an EPIPE error rather than a SIGPIPE that would
    // end the process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The arguments of a second launch, or nothing when the message is not exactly a JSON object
// whose "args" is an array of strings.
std::optional<std::vector<std::string>> decodeArgs(const std::string& line) {
  // Parsed without exceptions; text that does not parse fails the is_object check.
  const json message = json::parse(line, nullptr, false);
  if (!message.is_object() || !message.contains("args") || !message["args"].is_array()) return std::nullopt;
  std::vector<std::string> args;
  for (const auto& a : message["args"]) {
    if (!a.is_string()) return std::nullopt;
    args.push_back(a.get<std::string>());
  }
  return args;
}

Result<std::string> handOver(const sockaddr_un& addr, const std::vector<std::string>& args) {
  const auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
  Fd sock;
  // The primary may hold the lock a moment before it listens: keep knocking briefly.
  for (;;) {
    // A new socket for every attempt, since a socket whose connect failed is not reused.
    sock = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) return systemError("socket");
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
    if (std::chrono::steady_clock::now() > deadline) {
      return Error::make("os", "another Verdalis holds this profile but does not answer");
    }
    // At 50 ms a try, the three-second patience gives about sixty attempts.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Compact dump keeps the message on one line, because newlines inside strings are escaped;
  // invalid UTF-8 in the arguments is replaced instead of throwing.
  const std::string message = json{{"args", args}}.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  if (!writeAll(sock.get(), message)) return systemError("send");
  auto reply = readLine(sock.get(), static_cast<int>(std::chrono::milliseconds(kReplyPatience).count()));
  if (!reply) return Error::make("os", "the running Verdalis did not answer");
  return *reply;
}

}  // namespace

// Members are destroyed in reverse order, so lock, declared first, goes last. dir is a path-only
// handle that keeps the /proc/self/fd address valid and serves unlinkat. The stopRead/stopWrite
// pipe wakes the serving thread.
struct SingleInstance::State {
  Fd lock;
  Fd dir;
  Fd listener;
  Fd stopRead, stopWrite;
  std::filesystem::path socketPath;
  std::thread thread;
};

SingleInstance::SingleInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}

Result<std::variant<SingleInstance::Primary, SingleInstance::Handed>> SingleInstance::acquire(
    const std::filesystem::path& runtimeDir, const std::string& id, const std::vector<std::string>& args) {
  VD_TRY(vd::platform::ensureOwnerOnlyDir(runtimeDir));
  auto state = std::make_unique<State>();
  state->dir = Fd(::open(runtimeDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (state->dir.get() < 0) return systemError("open " + runtimeDir.string());
  const std::string socketName = id + ".sock";
  auto addr = socketAddress(runtimeDir, state->dir.get(), socketName);
  if (!addr) return Error::make("os", "runtime folder path is too long: " + runtimeDir.string());

  // The lock file is never removed; the flock lives with this open descriptor, so a crashed
  // primary frees it automatically.
  state->lock = Fd(::open((runtimeDir / (id + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (state->lock.get() < 0) return systemError("open lock");
  // Non-blocking: EWOULDBLOCK means a live primary exists and gets our arguments, and any other
  // error fails acquire.
  if (::flock(state->lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return systemError("lock");
    auto reply = handOver(*addr, args);
    if (!reply.ok()) return reply.takeError();
    return std::variant<Primary, Handed>(Handed{std::move(reply).value()});
  }

  // We hold the lock, so a socket file left here belongs to a process that is gone.
  state->socketPath = runtimeDir / socketName;
  ::unlinkat(state->dir.get(), socketName.c_str(), 0);
  state->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (state->listener.get() < 0) return systemError("socket");
  if (::bind(state->listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    return systemError("bind");
  }
  // Second launches queue in this backlog of 16 until serve starts accepting.
  if (::listen(state->listener.get(), 16) != 0) return systemError("listen");
  int stop[2];
  if (::pipe2(stop, O_CLOEXEC) != 0) return systemError("pipe");
  state->stopRead = Fd(stop[0]);
  state->stopWrite = Fd(stop[1]);
  // The constructor is private, hence new rather than make_unique.
  return std::variant<Primary, Handed>(Primary{std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state)))});
}

void SingleInstance::serve(SecondInstanceHandler handler) {
  State* s = state_.get();
  // The thread keeps a raw State pointer; the destructor joins it before state_ is freed.
  s->thread = std::thread([s, handler = std::move(handler)] {
    for (;;) {
      pollfd fds[2] = {{s->listener.get(), POLLIN, 0}, {s->stopRead.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Any event on the stop pipe ends the loop, even when a connection is also waiting.
      if (fds[1].revents != 0) return;
      Fd conn(::accept4(s->listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (conn.get() < 0) continue;
      // Only our own user may hand us arguments, whatever the folder's permissions say.
      ucred cred{};
      socklen_t len = sizeof cred;
      // A connection from another uid is dropped unanswered; conn closes as the iteration ends.
      if (::getsockopt(conn.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) continue;
      // Each client is read with a five-second limit, during which the loop serves no one else.
      auto line = readLine(conn.get(), kReadPatienceMs);
      if (!line) continue;
      auto args = decodeArgs(*line);
      if (!args) continue;
      std::string reply = handler(*args);
      // Line breaks in the reply become spaces so the other side's readLine gets it whole.
      for (char& c : reply) {
        if (c == '\n' || c == '\r') c = ' ';
      }
      writeAll(conn.get(), reply + "\n");
    }
  });
}

SingleInstance::~SingleInstance() {
  // The thread is joinable only if serve was called; the byte written to the pipe wakes its poll.
  if (state_->thread.joinable()) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(state_->stopWrite.get(), &byte, 1);
    state_->thread.join();
  }
  // The listener closes before the socket file is unlinked.
  state_->listener.reset();
  ::unlink(state_->socketPath.c_str());
  // The lock is State's first member, so it is released last, after the socket is gone.
}

}  // namespace vd::host::platform
