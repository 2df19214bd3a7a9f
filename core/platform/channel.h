#pragma once
// Named channels between the processes of one profile (each window is its own process): a
// message posted on a channel reaches every other process that has that channel open, never
// the sender's own process. Delivery is best effort and in order per sender; a process that
// died or stopped reading never holds up the sender or the others.
#include "core/util/engine.h"
#include "core/util/result.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace vd::platform {

// How a receiver hands work to its owner's thread. The core passes deliverOn(engine), so
// callbacks run on the engine thread. It is called from the channel's receiving thread and
// must only queue the work (never run code that opens or closes channels in place).
using Deliver = std::function<void(std::function<void()>)>;
Deliver deliverOn(Engine& engine);

class ChannelHub;

class Channel {
 public:
  // Largest message accepted by post(), in bytes of JSON text.
  static constexpr std::size_t kMaxMessageBytes = 64 * 1024;

  static Result<std::unique_ptr<Channel>> open(const std::filesystem::path& profileDir, std::string name,
                                               Deliver deliver);
  // Stops delivery: no callback runs after the channel is gone, even one already queued.
  // Destroy it on the thread that callbacks are delivered to.
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Sends to the other processes that have this channel open.
  Result<void> post(const json& message);
  // Replaces the callback that receives other processes' messages.
  void onMessage(std::function<void(const json&)> callback);
  const std::string& name() const;

  struct Subscriber;

 private:
  Channel(std::shared_ptr<ChannelHub> hub, std::shared_ptr<Subscriber> subscriber);
  std::shared_ptr<ChannelHub> hub_;
  std::shared_ptr<Subscriber> subscriber_;
};

}  // namespace vd::platform
