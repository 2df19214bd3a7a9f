#pragma once
// `verdalis serve` as a whole: the server, the App started against it, the address on the first
// line of standard output, and a graceful stop on SIGINT or SIGTERM.
#include "core/bridge/dispatcher.h"
#include "host/app/app.h"
#include "host/assets/asset_provider.h"
#include "host/ota/bundle_serving.h"
#include "host/platform/single_instance.h"

#include <cstdint>
#include <memory>

namespace vd::host::serve {

struct ServeFrontConfig {
  std::uint16_t port = 0;
  std::shared_ptr<const AssetProvider> assets;
  ota::PageMiddleware middleware;  // asked before the assets (a downloaded update bundle)
  platform::SingleInstance* instance = nullptr;  // answers second launches with our address
};

// Call blockStopSignals() before any thread starts, so only the waiting thread takes them.
void blockStopSignals();
int runServeFront(const ServeFrontConfig& config, App& app, bridge::Dispatcher& dispatcher);

}  // namespace vd::host::serve
