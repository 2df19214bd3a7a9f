/*
 * Routes named operations to registered handlers and fans program events out to page listeners,
 * with one mutex guarding both tables. call copies the handler out under the lock, checks the
 * arguments, then wraps the caller's reply in a shared PendingAnswer. That wrapper makes the reply
 * run exactly once: from the handler, from a caught exception, or from the destructor when the
 * last copy of the answer callback is dropped. callSync blocks on a promise fed by that reply.
 * emit snapshots the listeners under the lock and calls them outside it.
 */
#include "core/bridge/dispatcher.h"

#include <atomic>
#include <exception>
#include <future>
#include <memory>

namespace vd::bridge {
namespace {

// One call's answer. The first answer wins; a handler that throws, or whose work is dropped
// with its reply (a task that threw on the engine thread, a loop stopped with work queued),
// still answers: the page never waits forever for a call.
class PendingAnswer {
 public:
  PendingAnswer(std::string name, Reply reply) : name_(std::move(name)), reply_(std::move(reply)) {}
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;
  // Runs when the last copy of the answer callback is destroyed; if nothing answered by then, the
  // page gets an "internal" error instead of waiting.
  ~PendingAnswer() {
    if (!answered_.exchange(true)) reply_(Error::make("internal", "operation " + name_ + " ended without an answer"));
  }
  // exchange lets only the first caller deliver, even when answers race on different threads.
  void answer(Result<json> result) {
    if (!answered_.exchange(true)) reply_(std::move(result));
  }

 private:
  std::string name_;
  Reply reply_;
  std::atomic<bool> answered_{false};
};

}  // namespace

void Dispatcher::add(const std::string& name, Handler handler) {
  std::lock_guard lock(mu_);
  ops_[name] = std::move(handler);
}

void Dispatcher::addSync(const std::string& name, std::function<Result<json>(const json& args)> fn) {
  add(name, [fn = std::move(fn)](const json& args, const Reply& reply) { reply(fn(args)); });
}

void Dispatcher::call(const std::string& name, const json& args, Reply reply) const {
  Handler handler;
  {
    std::lock_guard lock(mu_);
    auto it = ops_.find(name);
    if (it != ops_.end()) handler = it->second;
  }
  // These early errors go to the caller's reply directly, without a PendingAnswer.
  if (!handler) {
    reply(Error::make("unknown_operation", "unknown operation: " + name));
    return;
  }
  if (!args.is_array()) {
    reply(Error::make("invalid", "arguments must be a JSON array"));
    return;
  }
  // Shared so that copies of answer kept by asynchronous work keep the pending state alive until
  // they finish.
  auto pending = std::make_shared<PendingAnswer>(name, std::move(reply));
  auto answer = [pending](Result<json> result) { pending->answer(std::move(result)); };
  // If a handler answers and then throws, the error answer below is ignored because the first
  // answer already won.
  try {
    handler(args, answer);
  } catch (const std::exception& e) {
    answer(Error::make("internal", "operation " + name + " failed: " + e.what()));
  } catch (...) {
    answer(Error::make("internal", "operation " + name + " failed"));
  }
}

Result<json> Dispatcher::callSync(const std::string& name, const json& args) const {
  auto promise = std::make_shared<std::promise<Result<json>>>();
  auto future = promise->get_future();
  call(name, args, [promise](Result<json> r) { promise->set_value(std::move(r)); });
  // Blocks until some path answers; it must not run on a thread the handler itself needs in order
  // to answer.
  return future.get();
}

std::vector<std::string> Dispatcher::operations() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> names;
  for (const auto& [name, _] : ops_) names.push_back(name);
  return names;
}

int Dispatcher::subscribe(EventListener listener) {
  std::lock_guard lock(mu_);
  listeners_[nextListener_] = std::move(listener);
  // Ids start at 1 and only increase, so an unsubscribed id is never handed out again.
  return nextListener_++;
}

void Dispatcher::unsubscribe(int id) {
  std::lock_guard lock(mu_);
  listeners_.erase(id);
}

void Dispatcher::emit(const std::string& name, const json& payload) const {
  // Listeners run outside the lock, so they may subscribe or unsubscribe; one removed during
  // delivery can still get this event.
  std::vector<EventListener> targets;
  {
    std::lock_guard lock(mu_);
    for (const auto& [_, l] : listeners_) targets.push_back(l);
  }
  for (const auto& l : targets) l(name, payload);
}

Result<std::string> stringArg(const json& args, std::size_t index, const char* name) {
  // An index past the end is reported the same way as a value of the wrong type.
  if (index >= args.size() || !args[index].is_string()) {
    return Error::make("invalid", std::string("argument '") + name + "' must be a string");
  }
  return args[index].get<std::string>();
}

Result<json> objectArg(const json& args, std::size_t index, const char* name) {
  if (index >= args.size() || !args[index].is_object()) {
    return Error::make("invalid", std::string("argument '") + name + "' must be an object");
  }
  return args[index];
}

}  // namespace vd::bridge
