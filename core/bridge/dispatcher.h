#pragma once
// The bridge's one dispatcher: call(operation, JSON arguments) -> JSON result or error, and
// events from the program to every page listener. Both transports (the desktop window and
// `verdalis serve`) sit on top of it; host and core register their operations here.
#include "core/util/result.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vd::bridge {

using Reply = std::function<void(Result<json>)>;
// Arguments are the JSON array of the call's positional arguments. A handler answers exactly
// once, on any thread, possibly after returning.
using Handler = std::function<void(const json& args, Reply reply)>;
using EventListener = std::function<void(const std::string& name, const json& payload)>;

class Dispatcher {
 public:
  // Registers an operation; a second registration of one name replaces the first.
  void add(const std::string& name, Handler handler);
  // Registers an operation that answers at once on the calling thread.
  void addSync(const std::string& name, std::function<Result<json>(const json& args)> fn);

  // Unknown operations and arguments that are not an array answer with an error.
  void call(const std::string& name, const json& args, Reply reply) const;
  // Convenience for tests and tools: waits for the answer.
  Result<json> callSync(const std::string& name, const json& args = json::array()) const;

  std::vector<std::string> operations() const;

  int subscribe(EventListener listener);
  void unsubscribe(int id);
  // Delivers to every listener, in emission order per listener.
  void emit(const std::string& name, const json& payload) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, Handler> ops_;
  std::map<int, EventListener> listeners_;
  int nextListener_ = 1;
};

// Helpers for handlers reading positional arguments.
Result<std::string> stringArg(const json& args, std::size_t index, const char* name);
Result<json> objectArg(const json& args, std::size_t index, const char* name);

}  // namespace vd::bridge
