#pragma once
// Import, export and backup as the page reaches them: the "exchange.*" bridge operations
// (shapes in bridge/exchange.json) and the "exchange:progress" event. Files never cross the
// bridge: exports become transfers the page downloads or saves, and the page hands in the ids
// of files it uploaded.
#include "core/bridge/dispatcher.h"
#include "core/exchange/transfers.h"
#include "core/notes/document_export.h"
#include "core/notes/repo_bridge.h"
#include "core/util/engine.h"
#include "core/util/time.h"

#include <functional>

namespace vd::exchange {

class ImageStore;

struct ExchangeContext {
  Engine* engine = nullptr;
  Transfers* transfers = nullptr;
  const Clock* clock = nullptr;
  std::function<notes::RepoAccess()> current;  // the open workspace, or nothing
  // The attachments of the open workspace, when it has a pipeline; images are left out without.
  std::function<ImageStore*()> images;
  std::function<notes::MediaFetch()> media;
};

// Handlers answer on the engine thread; reading, writing archives and key derivation run on
// the worker pool.
void registerExchangeOperations(bridge::Dispatcher& dispatcher, ExchangeContext context);

}  // namespace vd::exchange
