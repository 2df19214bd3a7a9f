#pragma once
// The desktop window: a WebKitGTK web view showing the page from the `verdalis-app:` scheme,
// bridge calls through a script message handler with reply, events through script evaluation.
#include "core/bridge/dispatcher.h"
#include "host/app/app.h"
#include "host/app/desktop_actions.h"
#include "host/app/window_options.h"
#include "host/assets/asset_provider.h"
#include "host/ota/bundle_serving.h"

#include <functional>
#include <memory>

namespace vd::host {

struct DesktopWindowConfig {
  WindowOptions options;
  std::shared_ptr<const AssetProvider> assets;
  ota::PageMiddleware middleware;  // asked before the assets (a downloaded update bundle)
  DesktopActions actions;
  // Runs once the window is up, with a raise function safe to call from any thread (second
  // launches arrive on another thread).
  std::function<void()> onShown;
};

// Runs the window until it is closed (or SIGINT/SIGTERM); returns the process exit status.
// Calls app.startup before the page loads, app.domReady when it has, app.shutdown at the end.
int runDesktopWindow(DesktopWindowConfig config, App& app, bridge::Dispatcher& dispatcher);

}  // namespace vd::host
