// Test helper: a second process on the same profile, with the signed-out session the program
// itself uses.
//   repo_peer <profile> create <title>   creates a note, prints "created <id>"
//   repo_peer <profile> watch <title>    prints "ready", then "seen <id>" once a note with that
//                                        title shows up in its view (exit 1 after 10 s)
#include "core/bridge/dispatcher.h"
#include "core/notes/repo.h"
#include "core/shell/local_session.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: repo_peer <profile> create|watch <title>\n");
    return 2;
  }
  const std::string mode = argv[2];
  const std::string title = argv[3];
  vd::Engine engine;
  vd::bridge::Dispatcher dispatcher;
  std::unique_ptr<vd::shell::LocalSession> session;
  std::promise<int> exitCode;

  engine.runSync([&] {
    auto opened = vd::shell::LocalSession::open(argv[1], engine, vd::SystemClock::instance(), dispatcher);
    if (!opened.ok()) {
      std::fprintf(stderr, "%s\n", opened.error().message.c_str());
      exitCode.set_value(1);
      return;
    }
    session = std::move(*opened);
    auto& repo = session->repo();
    if (mode == "create") {
      repo.createNote({{"title", title}}, [&](vd::Result<vd::json> row) {
        if (!row.ok()) {
          std::fprintf(stderr, "%s\n", row.error().message.c_str());
          exitCode.set_value(1);
          return;
        }
        std::printf("created %s\n", (*row)["id"].get<std::string>().c_str());
        std::fflush(stdout);
        exitCode.set_value(0);
      });
      return;
    }
    repo.subscribe([&, seen = false](const std::vector<std::string>&) mutable {
      if (seen) return;
      if (const auto* n = repo.findByTitlePrefix(title, std::nullopt); n != nullptr && n->title == title) {
        seen = true;
        std::printf("seen %s\n", n->id.c_str());
        std::fflush(stdout);
        exitCode.set_value(0);
      }
    });
    std::printf("ready\n");
    std::fflush(stdout);
  });

  auto future = exitCode.get_future();
  const int code = future.wait_for(std::chrono::seconds(10)) == std::future_status::ready ? future.get() : 1;
  engine.runSync([&] { session.reset(); });
  return code;
}
