#pragma once
// The engine thread: one event loop that owns all core state. Work from other threads is
// posted to it; blocking work runs on the worker pool and posts its result back.
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace vd {

class Engine {
 public:
  explicit Engine(std::size_t workers = 2);
  ~Engine();  // stops the loop and joins; tasks still queued are dropped
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  boost::asio::io_context& context() { return io_; }
  bool onEngineThread() const { return std::this_thread::get_id() == thread_.get_id(); }

  // Runs fn on the engine thread, in posting order.
  void post(std::function<void()> fn) { boost::asio::post(io_, std::move(fn)); }

  // Runs work on the worker pool, then done(result) on the engine thread.
  template <typename Work, typename Done>
  void background(Work work, Done done) {
    boost::asio::post(pool_, [this, work = std::move(work), done = std::move(done)]() mutable {
      auto result = std::make_shared<decltype(work())>(work());
      post([done = std::move(done), result]() mutable { done(std::move(*result)); });
    });
  }

  // Runs fn on the engine thread after delay; the returned handle cancels it when destroyed
  // or reset, so a timer never outlives the object that armed it.
  class Timer {
   public:
    Timer() = default;
    Timer(Timer&&) noexcept = default;
    Timer& operator=(Timer&&) noexcept = default;
    ~Timer() { cancel(); }
    void cancel();
    bool armed() const { return timer_ != nullptr; }

   private:
    friend class Engine;
    std::shared_ptr<boost::asio::steady_timer> timer_;
    // Cleared on cancel: a handler already queued when the timer expired must still not run.
    std::shared_ptr<bool> live_;
  };
  [[nodiscard]] Timer after(std::chrono::milliseconds delay, std::function<void()> fn);

  // Blocks the calling thread (never the engine thread) until fn has run on the engine thread.
  void runSync(const std::function<void()>& fn);

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  boost::asio::thread_pool pool_;
  std::thread thread_;
};

}  // namespace vd
