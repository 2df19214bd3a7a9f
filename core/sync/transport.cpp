/*
 * Runs each backend RPC on the worker pool and hands the answer back on the engine thread,
 * dropping it once the transport is destroyed.
 */
#include "core/sync/transport.h"

namespace vd::sync {

void RpcTransport::call(std::string name, json args, Answer done) {
  // A weak reference, so a late answer neither keeps the flag alive nor runs done after the
  // destructor has cleared it.
  std::weak_ptr<bool> alive = alive_;
  engine_.background([client = client_, name = std::move(name), args = std::move(args)] { return client->rpc(name, args); },
                     [alive, done = std::move(done)](Result<json> answer) {
                       if (auto live = alive.lock(); live && *live) done(std::move(answer));
                     });
}

void RpcTransport::push(json changes, Answer done) {
  call("sync_push", json{{"p_changes", std::move(changes)}}, std::move(done));
}

void RpcTransport::pull(json cursor, std::size_t limit, Answer done) {
  call("sync_pull", json{{"p_cursor", std::move(cursor)}, {"p_limit", limit}}, std::move(done));
}

}  // namespace vd::sync
