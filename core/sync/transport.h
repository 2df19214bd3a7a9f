#pragma once
// What the sync engine needs of the backend: push a batch of changes, pull a page of rows.
// Answers come back on the engine's own thread, never inside the call.
#include "core/backend/client.h"
#include "core/util/engine.h"
#include "core/util/result.h"

#include <functional>
#include <memory>

namespace vd::sync {

using Answer = std::function<void(Result<json>)>;

class SyncTransport {
 public:
  virtual ~SyncTransport() = default;
  // "sync_push" with p_changes; answers the {results: [...]} object.
  virtual void push(json changes, Answer done) = 0;
  // "sync_pull" with p_cursor and p_limit; answers the {rows, cursor, has_more} object.
  virtual void pull(json cursor, std::size_t limit, Answer done) = 0;
};

// The transport over the backend client: each call runs on the worker pool and answers on the
// engine thread. Answers arriving after the transport is gone are dropped.
class RpcTransport final : public SyncTransport {
 public:
  RpcTransport(Engine& engine, std::shared_ptr<const backend::BackendClient> client)
      : engine_(engine), client_(std::move(client)) {}
  ~RpcTransport() override { *alive_ = false; }
  void push(json changes, Answer done) override;
  void pull(json cursor, std::size_t limit, Answer done) override;

 private:
  void call(std::string name, json args, Answer done);
  Engine& engine_;
  std::shared_ptr<const backend::BackendClient> client_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vd::sync
