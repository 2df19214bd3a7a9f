// server_sync_bench: 20 concurrent clients on loopback push batches of 100 note rows (2 KB
// each) and pull 500-row pages through verdalis-server; then the same procedure calls run
// straight in PostgreSQL from the same machine, as the reference. Prints rows/s and latency.
//
//   server_sync_bench [--clients 20] [--rounds 20] [--pulls 5]
// Starts its own PostgreSQL cluster (scripts/pg.sh) and server; build with the release preset.
#include "server/crypto_util.h"
#include "tests/server/support/pg_cluster.h"
#include "tests/server/support/server_process.h"

#include <pqxx/pqxx>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace {

using vd::json;
using Clock = std::chrono::steady_clock;

// Command-line settings. main clamps each to at least 1. The client count also sets the server's
// thread count and database pool size, so every concurrent client can hold a worker and a
// connection.
struct Options {
  int clients = 20;
  int rounds = 20;  // pushes per client
  int pulls = 5;    // full pulls of the client's workspace
};

// One signed-up user. The direct run passes session.userId and the session_id claim from the
// access token to auth.enter_request. The workspace is the first one my_workspaces returns.
struct Account {
  vd::test::Session session;
  std::string sessionId;
  std::string workspace;
};

// Result of one runConcurrently phase. It holds every call's latency in ms from all clients, the
// total rows moved, and the wall seconds of the whole phase. report divides rows by seconds to get
// throughput.
struct Stats {
  std::vector<double> latenciesMs;
  std::size_t rows = 0;
  double seconds = 0;
};

// Builds count create changes for sync_push, each with a fresh id and a null base_version. All
// rows share one 2000-character body_text, built once in the static string, which is what makes
// each row about 2 KB.
json noteBatch(const std::string& workspace, int count) {
  static const std::string text(2000, 'x');
  json changes = json::array();
  for (int i = 0; i < count; ++i) {
    const std::string id = vd::test::newRowId();
    changes.push_back({{"table", "notes"}, {"id", id}, {"base_version", nullptr},
                       {"row", {{"id", id}, {"workspace_id", workspace}, {"title", "Benchmark note"},
                                {"body", nullptr}, {"body_text", text}, {"tag_ids", json::array()},
                                {"pinned", false}, {"archived", false}, {"deleted", false},
                                {"clocks", {{"title", "1700000000000-0000-bench001"}}},
                                {"created_at", "2026-01-01T00:00:00.000Z"}}}});
  }
  return changes;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Nearest rank by truncation: the index is floor(p·n), capped at n−1. Example: with 400
  // latencies, p=0.95 gives index 380 and p=0.5 gives index 200. The vector is taken by value, so
  // the caller's order is untouched. An empty input gives 0.
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Runs work(client index, record) on every client at once; record(rows, ms) per call.
Stats runConcurrently(int clients, const std::function<void(int, const std::function<void(std::size_t, double)>&)>& work) {
  // Each thread writes only its own slot, so no lock is needed. The vector is sized before any
  // thread starts, so the references taken inside never move. The slots are merged only after
  // every join.
  std::vector<Stats> perClient(static_cast<std::size_t>(clients));
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    // c is captured by value because the loop variable moves on. Everything else is captured by
    // reference, which stays valid because all threads are joined before returning.
    threads.emplace_back([&, c] {
      auto& mine = perClient[static_cast<std::size_t>(c)];
      work(c, [&mine](std::size_t rows, double ms) {
        mine.rows += rows;
        mine.latenciesMs.push_back(ms);
      });
    });
  }
  for (auto& t : threads) t.join();
  Stats total;
  // The clock spans thread start-up to the last join, so the rate is the aggregate rows per wall
  // second of all clients together, not a per-client figure.
  total.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& s : perClient) {
    total.rows += s.rows;
    total.latenciesMs.insert(total.latenciesMs.end(), s.latenciesMs.begin(), s.latenciesMs.end());
  }
  return total;
}

template <typename F>
double timedMs(F&& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void report(const char* what, const Stats& server, const Stats& direct) {
  const double serverRate = static_cast<double>(server.rows) / server.seconds;
  const double directRate = static_cast<double>(direct.rows) / direct.seconds;
  std::printf("%-6s server: %9.0f rows/s  p50 %7.1f ms  p95 %7.1f ms  (%zu rows, %zu calls)\n", what, serverRate,
              percentile(server.latenciesMs, 0.5), percentile(server.latenciesMs, 0.95), server.rows,
              server.latenciesMs.size());
  std::printf("%-6s direct: %9.0f rows/s  p50 %7.1f ms  p95 %7.1f ms  (%zu rows, %zu calls)\n", what, directRate,
              percentile(direct.latenciesMs, 0.5), percentile(direct.latenciesMs, 0.95), direct.rows,
              direct.latenciesMs.size());
  // A throughput ratio below 1 means the server moved fewer rows per second than direct calls. A
  // latency ratio above 1 means the server's p95 was slower.
  std::printf("%-6s ratio server/direct: throughput %.2f, p95 latency %.2f\n", what, serverRate / directRate,
              percentile(server.latenciesMs, 0.95) / percentile(direct.latenciesMs, 0.95));
}

// Takes the text between the first and last dot of the token, base64url-decodes it and reads one
// field from it as JSON. If decoding fails, "{}" is parsed, so the result is an empty string.
std::string claim(const std::string& token, const char* name) {
  const auto dot1 = token.find('.');
  const auto payload = vd::server::b64urlDecode(token.substr(dot1 + 1, token.rfind('.') - dot1 - 1));
  return json::parse(payload.value_or("{}")).value(name, "");
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  // Flags are read as name/value pairs, and unknown names are skipped. atoi turns a non-number
  // into 0, which max then raises to 1, so "--pulls abc" gives 1.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (flag == "--clients") o.clients = std::max(1, value);
    else if (flag == "--rounds") o.rounds = std::max(1, value);
    else if (flag == "--pulls") o.pulls = std::max(1, value);
  }
  auto pg = vd::test::PgCluster::start();
  vd::test::ServerOptions serverOptions;
  serverOptions.threads = o.clients;
  serverOptions.dbPool = o.clients;
  auto server = vd::test::ServerProcess::start(pg->conninfo(), serverOptions);
  std::printf("verdalis-server at %s, %d clients, %d pushes of 100 rows each, %d full pulls each\n",
              server->url().c_str(), o.clients, o.rounds, o.pulls);

  // Two accounts per client: one for the HTTP run, one for the direct run, so each run pulls
  // exactly the rows it pushed.
  std::vector<Account> viaServer, viaDirect;
  {
    // Accounts are created one after another, before any timing. The first clients accounts go to
    // viaServer and the rest to viaDirect.
    vd::test::BackendClient setup(server->url(), server->anonKey());
    for (int c = 0; c < 2 * o.clients; ++c) {
      Account a;
      a.session = setup.signIn("bench" + std::to_string(c) + "@example.test", "benchmark password", "sign_up");
      a.sessionId = claim(a.session.accessToken, "session_id");
      a.workspace = json::parse(setup.rpc(a.session.accessToken, "my_workspaces", json::object()).body)[0]["id"];
      (c < o.clients ? viaServer : viaDirect).push_back(a);
    }
  }

  // Push phase: each client sends rounds batches of 100 rows over its own HTTP client. A non-200
  // reply is only printed to stderr; the call is still recorded as 100 rows with its latency.
  const auto serverPush = runConcurrently(o.clients, [&](int c, const auto& record) {
    vd::test::BackendClient client(server->url(), server->anonKey());
    const auto& a = viaServer[static_cast<std::size_t>(c)];
    for (int r = 0; r < o.rounds; ++r) {
      // The batch is generated and serialized before timedMs starts, so the latency covers only
      // the request and its answer.
      const std::string body = json{{"p_changes", noteBatch(a.workspace, 100)}}.dump();
      vd::test::HttpReply reply;
      const double ms = timedMs([&] { reply = client.rpc(a.session.accessToken, "sync_push", body); });
      if (reply.status != 200) std::fprintf(stderr, "push failed: %ld %s\n", reply.status, reply.body.substr(0, 200).c_str());
      record(100, ms);
    }
  });
  // Runs after every push thread has joined, so each pull sees the complete pushed data. A pull
  // starts from a null cursor and follows the cursor until has_more is false; each page is one
  // recorded call.
  const auto serverPull = runConcurrently(o.clients, [&](int c, const auto& record) {
    vd::test::BackendClient client(server->url(), server->anonKey());
    const auto& a = viaServer[static_cast<std::size_t>(c)];
    for (int p = 0; p < o.pulls; ++p) {
      json cursor = nullptr;
      for (bool more = true; more;) {
        vd::test::HttpReply reply;
        const double ms = timedMs([&] {
          reply = client.rpc(a.session.accessToken, "sync_pull", json{{"p_cursor", cursor}, {"p_limit", 500}});
        });
        // Parsed without exceptions. A reply that is not an object, or has no rows, ends that pull
        // loop, and that page is not recorded.
        const json page = json::parse(reply.body, nullptr, false);
        if (!page.is_object() || !page.contains("rows")) break;
        record(page["rows"].size(), ms);
        cursor = page["cursor"];
        more = page["has_more"].get<bool>();
      }
    }
  });

  // The reference: the same statement the server sends, straight over libpq.
  const std::string pushSql = "select to_jsonb(api.sync_push(p_changes => $1::jsonb))::text from auth.enter_request($2::uuid, $3::uuid)";
  // Both parameters travel as one jsonb value, like the body of the HTTP call. ->> yields text, so
  // a null p_cursor becomes SQL NULL, and p_limit is cast to integer.
  const std::string pullSql =
      "select to_jsonb(api.sync_pull(p_cursor => ($1::jsonb ->> 'p_cursor')::text, p_limit => ($1::jsonb ->> 'p_limit')::integer))::text "
      "from auth.enter_request($2::uuid, $3::uuid)";
  // Each client opens one libpq connection outside the timed region and serializes its batch
  // before timing, so each measurement is one statement round trip.
  const auto directPush = runConcurrently(o.clients, [&](int c, const auto& record) {
    pqxx::connection conn(pg->conninfo());
    const auto& a = viaDirect[static_cast<std::size_t>(c)];
    for (int r = 0; r < o.rounds; ++r) {
      const std::string changes = noteBatch(a.workspace, 100).dump();
      const double ms = timedMs([&] {
        // A nontransaction runs the statement without an explicit BEGIN/COMMIT, matching a
        // single-statement call.
        pqxx::nontransaction tx(conn);
        tx.exec_params(pushSql, changes, a.session.userId, a.sessionId);
      });
      record(100, ms);
    }
  });
  const auto directPull = runConcurrently(o.clients, [&](int c, const auto& record) {
    pqxx::connection conn(pg->conninfo());
    const auto& a = viaDirect[static_cast<std::size_t>(c)];
    for (int p = 0; p < o.pulls; ++p) {
      json cursor = nullptr;
      for (bool more = true; more;) {
        std::string text;
        const double ms = timedMs([&] {
          pqxx::nontransaction tx(conn);
          text = tx.exec_params(pullSql, json{{"p_cursor", cursor}, {"p_limit", 500}}.dump(), a.session.userId,
                                a.sessionId)[0][0].c_str();
        });
        // Takes the text of the first column of the first row. Unlike the HTTP pull, a parse
        // failure here throws.
        const json page = json::parse(text);
        record(page["rows"].size(), ms);
        cursor = page["cursor"];
        more = page["has_more"].get<bool>();
      }
    }
  });
  report("push", serverPush, directPush);
  report("pull", serverPull, directPull);
  return 0;
}
