#include "core/util/engine.h"

#include "core/util/log.h"

#include <exception>
#include <future>
#include <string>

namespace vd {
namespace {

// One task that throws must not end the loop (and with it every window's state): its reply,
// if it held one, answers with an error when dropped; the loop goes on with the next task.
void runLoop(boost::asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      logWarning(std::string("an engine task failed: ") + e.what());
    } catch (...) {
      logWarning("an engine task failed");
    }
  }
}

}  // namespace

Engine::Engine(std::size_t workers)
    : guard_(boost::asio::make_work_guard(io_)), pool_(workers), thread_([this] { runLoop(io_); }) {}

Engine::~Engine() {
  pool_.join();
  guard_.reset();
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

void Engine::Timer::cancel() {
  if (live_) *live_ = false;
  live_.reset();
  if (timer_) {
    timer_->cancel();
    timer_.reset();
  }
}

Engine::Timer Engine::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  Timer handle;
  handle.timer_ = std::make_shared<boost::asio::steady_timer>(io_, delay);
  handle.live_ = std::make_shared<bool>(true);
  handle.timer_->async_wait([fn = std::move(fn), live = handle.live_](const boost::system::error_code& ec) {
    if (!ec && *live) fn();
  });
  return handle;
}

void Engine::runSync(const std::function<void()>& fn) {
  if (onEngineThread()) {
    fn();
    return;
  }
  std::promise<void> done;
  post([&] {
    fn();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace vd
