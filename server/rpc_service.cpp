/*
 * Keeps an in-memory map of the callable functions of schema "api" and turns each request into one
 * parameterised statement. call parses the body, looks the procedure up through find (which may
 * reload the map), checks the argument names and builds SQL with statementFor. The body, user and
 * session then go in as parameters. The map is shared between requests: lookups take the mutex
 * shared, and a reload replaces the whole map under the exclusive lock.
 */
#include "server/rpc_service.h"

#include <iostream>
#include <mutex>

namespace vd::server {
namespace {

constexpr auto kReloadInterval = std::chrono::seconds(5);

// Columns in order: name, return type, input argument names ('[]' when unnamed), argument types,
// count of defaulted arguments, whether it returns a set, and how many functions share the name.
const char* kCatalogSql = R"sql(
select p.proname::text,
       p.prorettype::regtype::text,
       coalesce(array_to_json(p.proargnames[1:p.pronargs])::text, '[]'),
       array_to_json(array(select format_type(t, null) from unnest(p.proargtypes::oid[]) t))::text,
       p.pronargdefaults,
       p.proretset,
       count(*) over (partition by p.proname)
  from pg_proc p join pg_namespace n on n.oid = p.pronamespace
 where n.nspname = 'api' and p.prokind = 'f'
)sql";

// Identifiers and literals built from catalog entries (never from requests), quoted anyway.
std::string quoteIdent(const std::string& s) {
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string quoteLiteral(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

Error notFound(const std::string& name) {
  return Error::make("PGRST202", "Could not find the function api." + name +
                                     " with the given arguments in the schema cache");
}

}  // namespace

Result<void> RpcService::loadCatalog() {
  const auto rows = VD_TRY(db_.query(kCatalogSql));
  std::map<std::string, Procedure> catalog;
  for (const auto& row : rows) {
    // Overloads and set-returning functions have no single JSON answer: not callable.
    if (row[6].value_or("") != "1" || row[5].value_or("") == "t") continue;
    Procedure p;
    p.returnsVoid = row[1].value_or("") == "void";
    p.argNames = json::parse(row[2].value_or("[]")).get<std::vector<std::string>>();
    p.argTypes = json::parse(row[3].value_or("[]")).get<std::vector<std::string>>();
    // A function with unnamed arguments gets '[]' for names against a non-empty type list and is
    // skipped, since calls pass arguments only by name.
    if (p.argNames.size() != p.argTypes.size()) continue;
    const std::size_t defaults = std::stoul(row[4].value_or("0"));
    // Defaults belong to the trailing arguments, so with three arguments and one default the first
    // two are required.
    p.required = p.argNames.size() - std::min(defaults, p.argNames.size());
    catalog.emplace(row[0].value_or(""), std::move(p));
  }
  // The new map is built without the lock and swapped in at once, so a reader sees either the
  // whole old catalog or the whole new one.
  std::unique_lock lock(mu_);
  catalog_ = std::move(catalog);
  lastLoad_ = std::chrono::steady_clock::now();
  return okResult();
}

std::optional<RpcService::Procedure> RpcService::find(const std::string& name) {
  {
    std::shared_lock lock(mu_);
    if (auto it = catalog_.find(name); it != catalog_.end()) return it->second;
    // A miss reloads only when the last load is at least five seconds old; otherwise an unknown
    // name is answered at once.
    if (std::chrono::steady_clock::now() - lastLoad_ < kReloadInterval) return std::nullopt;
  }
  // Procedures added by a migration run elsewhere become callable without a restart.
  if (!loadCatalog().ok()) return std::nullopt;
  std::shared_lock lock(mu_);
  if (auto it = catalog_.find(name); it != catalog_.end()) return it->second;
  return std::nullopt;
}

// Example: for the text argument p_text and body {"p_text":"hi"} the call reads api."f"("p_text"
// => ($1::jsonb ->> 'p_text')::text). json and jsonb arguments keep their JSON value, with a JSON
// null turned into SQL NULL. Arguments absent from the body are left out so their defaults apply.
std::string RpcService::statementFor(const std::string& name, const Procedure& p, const json& args) {
  std::string call = "api." + quoteIdent(name) + "(";
  bool first = true;
  for (std::size_t i = 0; i < p.argNames.size(); ++i) {
    const std::string& arg = p.argNames[i];
    if (!args.contains(arg)) continue;
    const std::string& type = p.argTypes[i];
    std::string value;
    if (type == "jsonb") value = "nullif($1::jsonb -> " + quoteLiteral(arg) + ", 'null'::jsonb)";
    else if (type == "json") value = "nullif($1::jsonb -> " + quoteLiteral(arg) + ", 'null'::jsonb)::json";
    else value = "($1::jsonb ->> " + quoteLiteral(arg) + ")::" + type;
    call += (first ? "" : ", ") + quoteIdent(arg) + " => " + value;
    first = false;
  }
  call += ")";
  // The function scan in FROM runs first and binds the caller to this transaction. The WHERE
  // clause names $1 so its type is known even when no argument uses it.
  return "select " + (p.returnsVoid ? call + "::text" : "to_jsonb(" + call + ")::text") +
         " from auth.enter_request($2::uuid, $3::uuid) where $1::jsonb is not null";
}

HttpResponse RpcService::call(const std::string& name, const Caller* caller, const std::string& body) {
  const bool anonymous = caller == nullptr;
  json args = body.empty() ? json::object() : json::parse(body, nullptr, false);
  if (!args.is_object())
    return errorResponse(Error::make("PGRST102", "the body must be a JSON object of named arguments"), anonymous);
  const auto procedure = find(name);
  if (!procedure) return errorResponse(notFound(name), anonymous);
  std::size_t matched = 0;
  // Every required argument must be present and every body key must be a known argument, or the
  // function counts as not found. With (p_a, p_b default), the body {"p_a":1,"x":2} matches one of
  // two keys and answers 404.
  for (std::size_t i = 0; i < procedure->argNames.size(); ++i) {
    if (args.contains(procedure->argNames[i])) ++matched;
    else if (i < procedure->required) return errorResponse(notFound(name), anonymous);
  }
  if (matched != args.size()) return errorResponse(notFound(name), anonymous);

  const std::string sql = statementFor(name, *procedure, args);
  // The replace handler turns invalid UTF-8 into replacement characters instead of throwing.
  auto rows = db_.query(sql, {args.dump(-1, ' ', false, json::error_handler_t::replace),
                              caller ? SqlValue(caller->userId) : SqlValue(),
                              caller ? SqlValue(caller->sessionId) : SqlValue()});
  if (!rows.ok()) return errorResponse(rows.error(), anonymous);
  HttpResponse response;
  response.status = 200;
  response.body = procedure->returnsVoid || rows->empty() || !(*rows)[0][0] ? "null" : *(*rows)[0][0];
  response.set("Content-Type", "application/json; charset=utf-8");
  return response;
}

HttpResponse RpcService::errorResponse(const Error& error, bool anonymous) {
  const std::string& code = error.code;
  int status = 400;
  std::string message = error.message;
  // Order matters: 42501 is matched before the general "42" prefix, so it answers 401 when
  // anonymous and 403 otherwise rather than 500. 42883 is kept out of that prefix and stays 400.
  if (code == "PGRST202") status = 404;
  else if (code == "42501") status = anonymous ? 401 : 403;
  else if (code == "28000") status = 401;
  else if (code == "40001" || code == "23505") status = 409;
  else if (code.rfind("08", 0) == 0) status = 503;
  else if (code.rfind("XX", 0) == 0 || code.rfind("53", 0) == 0 || code.rfind("57", 0) == 0 ||
           code.rfind("58", 0) == 0 || (code.rfind("42", 0) == 0 && code != "42883")) {
    // Internal faults: the details stay in the server's log.
    std::cerr << "verdalis-server: procedure failed: " << code << " " << message << "\n";
    status = 500;
    message = "internal error";
  }
  return HttpResponse::json(status, {{"code", code}, {"message", message}, {"details", nullptr}, {"hint", nullptr}});
}

}  // namespace vd::server
