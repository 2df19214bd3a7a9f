// verdalis-server: the reference backend. Wires configuration, database, migrations and the
// HTTP front together; the parts live in their own files.
#include "core/util/time.h"
#include "server/config.h"
#include "server/database.h"
#include "server/http_server.h"
#include "server/migrations.h"
#include "server/server_app.h"

#include <chrono>
#include <cstdlib>
#include <iostream>

namespace {

// Reports real time in milliseconds since the epoch for the application's Clock.
class WallClock final : public vd::Clock {
 public:
  std::int64_t nowMs() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
};

int usage() {
  std::cerr << "usage: verdalis-server serve|migrate [--config FILE] [--listen ADDR] [--port N] [--database CONNINFO]\n"
               "                       [--static-dir DIR] [--threads N] [--no-migrate]\n"
               "secrets come from the environment: VERDALIS_JWT_SECRET (or VERDALIS_JWT_SECRET_FILE),\n"
               "VERDALIS_ANON_KEY, VERDALIS_DATABASE_URL\n";
  // Exit code 2 marks a usage error, apart from 1 for runtime failures.
  return 2;
}

int fail(const vd::Error& e) {
  std::cerr << "verdalis-server: " << e.message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  if (command != "serve" && command != "migrate") return usage();
  // The arguments after the command go to loadConfig, with an environment lookup that gives an
  // empty string for unset variables.
  auto config = vd::server::loadConfig(std::vector<std::string>(argv + 2, argv + argc), [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  });
  if (!config.ok()) return fail(config.error());

  // Opening the database connects once, so bad credentials stop the program here.
  auto db = vd::server::Database::open(config->database, config->dbPool);
  if (!db.ok()) return fail(db.error());
  // Migrations run for the migrate command, or before serving when migrateOnStart is set.
  if (command == "migrate" || config->migrateOnStart) {
    auto applied = vd::server::migrate(**db, vd::server::embeddedMigrations());
    if (!applied.ok()) return fail(applied.error());
    for (const auto& v : *applied) std::cerr << "verdalis-server: applied migration " << v << "\n";
    if (command == "migrate") return 0;
  }

  vd::server::HttpServerOptions options{config->listen, config->port, config->threads, config->maxBodyBytes};
  auto server = vd::server::HttpServer::listen(options);
  if (!server.ok()) return fail(server.error());
  // Must come after listen so that port 0 resolves to the port actually bound.
  if (config->publicUrl.empty())
    config->publicUrl = "http://" + config->listen + ":" + std::to_string((*server)->port());
  const WallClock clock;
  // app borrows the database, configuration and clock; runUntilSignalled joins the threads before
  // returning, so no handler is still running when app is destroyed.
  vd::server::ServerApp app(**db, *config, clock);
  if (auto loaded = app.load(); !loaded.ok()) return fail(loaded.error());
  (*server)->serve([&app](const vd::server::HttpRequest& r) { return app.handle(r); });
  // endl flushes, so the line appears at once.
  std::cout << "verdalis-server listening on http://" << config->listen << ":" << (*server)->port() << std::endl;
  (*server)->runUntilSignalled();
  return 0;
}
