#pragma once
// Remote procedures: POST /rest/v1/rpc/<name> with a JSON object of named "p_" arguments.
// A procedure is a function of schema "api" in the database; the catalog of those functions
// is the whitelist. Statements are built from catalog entries only, and every argument value
// travels as one JSON parameter, so no request text ever becomes SQL.
#include "server/database.h"
#include "server/http.h"

#include <chrono>
#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

namespace vd::server {

struct Caller {
  std::string userId;
  std::string sessionId;
};

class RpcService {
 public:
  explicit RpcService(Database& db) : db_(db) {}

  Result<void> loadCatalog();
  // caller is null for an anonymous request (public key only).
  HttpResponse call(const std::string& name, const Caller* caller, const std::string& body);

  // A procedure error as clients read it: {code, message, details, hint} and its HTTP status.
  static HttpResponse errorResponse(const Error& error, bool anonymous);

 private:
  struct Procedure {
    std::vector<std::string> argNames;
    std::vector<std::string> argTypes;
    std::size_t required = 0;  // the first `required` arguments have no default
    bool returnsVoid = false;
  };
  std::optional<Procedure> find(const std::string& name);
  static std::string statementFor(const std::string& name, const Procedure& p, const json& args);

  Database& db_;
  std::shared_mutex mu_;
  std::map<std::string, Procedure> catalog_;
  std::chrono::steady_clock::time_point lastLoad_{};
};

}  // namespace vd::server
