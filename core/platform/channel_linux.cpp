// Channels over Unix datagram sockets. Each process that has a channel of the profile open
// binds one socket in the owner-only folder "<profile>/run"; posting sends one datagram to
// every other socket there. A socket whose process died refuses the datagram and its file is
// removed; a process that stopped reading has a full queue and simply misses the message.
#include "core/platform/channel.h"

#include "core/platform/profile.h"
#include "core/util/json_input.h"
#include "core/util/uuid.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace vd::platform {

struct Channel::Subscriber {
  std::string name;
  Deliver deliver;
  // Both only touched on the delivery thread.
  std::function<void(const json&)> callback;
  std::atomic<bool> open{true};
};

namespace {

constexpr const char* kSocketSuffix = ".sock";
// A live receiver drains its queue within microseconds; waiting longer than this means it is
// stopped or hung, and the sender moves on.
constexpr int kSendWaitMs = 100;

Error systemError(const std::string& doing) { return Error::make("io", doing + ": " + std::strerror(errno)); }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

class ChannelHub {
 public:
  static Result<std::shared_ptr<ChannelHub>> forProfile(const std::filesystem::path& profileDir);
  ~ChannelHub();

  void subscribe(const std::shared_ptr<Channel::Subscriber>& subscriber) {
    std::lock_guard lock(subscribersMutex_);
    subscribers_.push_back(subscriber);
  }
  void unsubscribe(const Channel::Subscriber* subscriber) {
    std::lock_guard lock(subscribersMutex_);
    std::erase_if(subscribers_, [&](const auto& s) { return s.get() == subscriber; });
  }
  Result<void> send(const std::string& datagram);

 private:
  ChannelHub(int dirFd, int receiveFd, int sendFd, int stopFd, std::string ownName)
      : dirFd_(dirFd), receiveFd_(receiveFd), sendFd_(sendFd), stopFd_(stopFd), ownName_(std::move(ownName)) {}
  void receiveLoop();
  void dispatch(std::string_view datagram);
  // Socket files are named through /proc/self/fd/<folder fd>, so the address stays short
  // however deep the profile folder is (a socket address holds at most 107 bytes).
  sockaddr_un addressOf(const std::string& name) const;

  Fd dirFd_;
  Fd receiveFd_;
  Fd sendFd_;
  Fd stopFd_;
  std::string ownName_;
  std::thread thread_;
  std::mutex subscribersMutex_;
  std::vector<std::shared_ptr<Channel::Subscriber>> subscribers_;
  std::mutex sendMutex_;
  std::set<std::string> slowPeers_;  // not waited for until they take a message again
};

namespace {

std::mutex registryMutex;
std::map<std::string, std::weak_ptr<ChannelHub>> registry;

}  // namespace

sockaddr_un ChannelHub::addressOf(const std::string& name) const {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = "/proc/self/fd/" + std::to_string(dirFd_.get()) + "/" + name;
  std::memcpy(addr.sun_path, path.c_str(), std::min(path.size() + 1, sizeof addr.sun_path - 1));
  return addr;
}

Result<std::shared_ptr<ChannelHub>> ChannelHub::forProfile(const std::filesystem::path& profileDir) {
  const auto runDir = VD_TRY(ensureOwnerOnlyDir(std::filesystem::absolute(profileDir).lexically_normal() / "run"));
  std::lock_guard lock(registryMutex);
  if (auto existing = registry[runDir.string()].lock()) return existing;

  const int dirFd = ::open(runDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return systemError("cannot open " + runDir.string());
  const int receiveFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int sendFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const std::string ownName = std::to_string(::getpid()) + "-" + newUuid().substr(0, 8) + kSocketSuffix;
  std::shared_ptr<ChannelHub> hub(new ChannelHub(dirFd, receiveFd, sendFd, stopFd, ownName));
  if (receiveFd < 0 || sendFd < 0 || stopFd < 0) return systemError("cannot create the channel socket");
  const timeval wait{0, kSendWaitMs * 1000};
  ::setsockopt(sendFd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  const sockaddr_un addr = hub->addressOf(ownName);
  if (::bind(receiveFd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return systemError("cannot bind the channel socket in " + runDir.string());
  }
  hub->thread_ = std::thread([raw = hub.get()] { raw->receiveLoop(); });
  registry[runDir.string()] = hub;
  return hub;
}

ChannelHub::~ChannelHub() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    (void)::write(stopFd_.get(), &one, sizeof one);
    thread_.join();
    ::unlinkat(dirFd_.get(), ownName_.c_str(), 0);
  }
}

void ChannelHub::receiveLoop() {
  std::vector<char> buffer(Channel::kMaxMessageBytes + 4096);
  pollfd fds[2] = {{receiveFd_.get(), POLLIN, 0}, {stopFd_.get(), POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    for (;;) {
      const ssize_t n = ::recv(receiveFd_.get(), buffer.data(), buffer.size(), MSG_TRUNC);
      if (n < 0) break;  // drained
      if (static_cast<std::size_t>(n) <= buffer.size()) dispatch(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
  }
}

void ChannelHub::dispatch(std::string_view datagram) {
  // Only processes of this user can reach the socket (the folder is owner-only), but a
  // datagram is still checked for shape before anything acts on it.
  const json envelope = parseJsonInput(datagram);
  if (!envelope.is_object() || !envelope.contains("c") || !envelope["c"].is_string() || !envelope.contains("m")) return;
  const auto& name = envelope["c"].get_ref<const std::string&>();
  // Delivering under the lock means no deliver call can follow unsubscribe().
  std::lock_guard lock(subscribersMutex_);
  for (const auto& subscriber : subscribers_) {
    if (subscriber->name != name) continue;
    subscriber->deliver([weak = std::weak_ptr(subscriber), message = envelope["m"]] {
      const auto s = weak.lock();
      if (s && s->open && s->callback) s->callback(message);
    });
  }
}

Result<void> ChannelHub::send(const std::string& datagram) {
  std::lock_guard lock(sendMutex_);
  const int listFd = ::openat(dirFd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return systemError("cannot list the channel folder");
  std::vector<std::string> peers;
  if (DIR* dir = ::fdopendir(listFd)) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name.ends_with(kSocketSuffix) && name != ownName_) peers.emplace_back(name);
    }
    ::closedir(dir);
  } else {
    ::close(listFd);
    return systemError("cannot list the channel folder");
  }
  for (const auto& peer : peers) {
    const sockaddr_un addr = addressOf(peer);
    const int flags = MSG_NOSIGNAL | (slowPeers_.count(peer) ? MSG_DONTWAIT : 0);
    if (::sendto(sendFd_.get(), datagram.data(), datagram.size(), flags, reinterpret_cast<const sockaddr*>(&addr),
                 sizeof addr) >= 0) {
      slowPeers_.erase(peer);
    } else if (errno == ECONNREFUSED) {
      ::unlinkat(dirFd_.get(), peer.c_str(), 0);  // its process is gone
      slowPeers_.erase(peer);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      slowPeers_.insert(peer);
    }
    // Anything else (the file vanished meanwhile) concerns that peer only.
  }
  return okResult();
}

Deliver deliverOn(Engine& engine) {
  return [&engine](std::function<void()> work) { engine.post(std::move(work)); };
}

Channel::Channel(std::shared_ptr<ChannelHub> hub, std::shared_ptr<Subscriber> subscriber)
    : hub_(std::move(hub)), subscriber_(std::move(subscriber)) {}

Result<std::unique_ptr<Channel>> Channel::open(const std::filesystem::path& profileDir, std::string name,
                                               Deliver deliver) {
  if (name.empty()) return Error::make("invalid", "a channel needs a name");
  auto hub = VD_TRY(ChannelHub::forProfile(profileDir));
  auto subscriber = std::make_shared<Subscriber>();
  subscriber->name = std::move(name);
  subscriber->deliver = std::move(deliver);
  hub->subscribe(subscriber);
  return std::unique_ptr<Channel>(new Channel(std::move(hub), std::move(subscriber)));
}

Channel::~Channel() {
  subscriber_->open = false;
  hub_->unsubscribe(subscriber_.get());
}

Result<void> Channel::post(const json& message) {
  const std::string datagram =
      json{{"c", subscriber_->name}, {"m", message}}.dump(-1, ' ', false, json::error_handler_t::replace);
  if (datagram.size() > kMaxMessageBytes) return Error::make("invalid", "the message is too large for a channel");
  return hub_->send(datagram);
}

void Channel::onMessage(std::function<void(const json&)> callback) { subscriber_->callback = std::move(callback); }

const std::string& Channel::name() const { return subscriber_->name; }

}  // namespace vd::platform
