#pragma once
// One main window per profile. The first main-window process holds a lock and listens on a
// local socket; a later launch finds the lock taken, hands its arguments over the socket and
// ends. Both live in the profile's runtime folder, so separate profiles never meet.
#include "core/util/result.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace vd::host::platform {

// Answers a second launch: gets its arguments, returns a line of text sent back to it
// (the serve front answers with its address so the second launch can print it).
using SecondInstanceHandler = std::function<std::string(const std::vector<std::string>& args)>;

class SingleInstance {
 public:
  // Listens until destroyed; the handler runs on the listener's own thread.
  struct Primary {
    std::unique_ptr<SingleInstance> instance;
  };
  // Another process holds the lock and took our arguments; reply is its answer line.
  struct Handed {
    std::string reply;
  };

  // `id` names the lock ("app.verdalis.desktop"). The arguments are sent only when another
  // process is the primary.
  static Result<std::variant<Primary, Handed>> acquire(const std::filesystem::path& runtimeDir, const std::string& id,
                                                       const std::vector<std::string>& args);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Starts answering second launches. Until then they wait (the socket already listens).
  void serve(SecondInstanceHandler handler);

 private:
  struct State;
  explicit SingleInstance(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vd::host::platform
