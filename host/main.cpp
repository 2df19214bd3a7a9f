// verdalis: the desktop program. This file only wires the parts together.
#include "core/platform/profile.h"
#include "core/shell/core.h"
#include "host/app/app.h"
#include "host/app/desktop_actions.h"
#include "host/app/host_operations.h"
#include "host/app/launch_args.h"
#include "host/app/log.h"
#include "host/app/window_options.h"
#include "host/assets/bridge_scripts.h"
#include "host/assets/embedded_files.h"
#include "host/files/local_files_store.h"
#include "host/ota/bundle_serving.h"
#include "host/ota/manager.h"
#include "host/platform/single_instance.h"
#include "host/serve/serve_front.h"
#include "host/window/desktop_window.h"

#include <cstdio>

using namespace vd;
using namespace vd::host;

namespace {

std::shared_ptr<const AssetProvider> pageFiles(Transport transport, Core& core) {
  auto stack = std::make_shared<AssetStack>();
  // The saved language and theme ride along so the page's first paint already uses them.
  stack->push(std::make_shared<BridgeScripts>(transport, [&core] {
    return json{{"platform", App::platform()}, {"settings", core.pageSettings().bootValues()}};
  }));
  stack->push(std::make_shared<EmbeddedFiles>(builtInUiFiles()));
  return stack;
}

// A second launch that handed its arguments over: `serve` prints the running instance's address.
int reportHandedOver(const LaunchOptions& options, const std::string& reply) {
  const json answer = json::parse(reply, nullptr, false);
  if (options.mode == RunMode::Serve) {
    if (answer.is_object() && answer.contains("url") && answer["url"].is_string()) {
      std::printf("%s\n", answer["url"].get<std::string>().c_str());
    } else {
      logInfo("Verdalis already runs in a window for this profile");
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto options = parseLaunchOptions(args);
  if (!options.ok()) {
    logWarning(options.error().message);
    return 2;
  }
  const bool serveMode = options->mode == RunMode::Serve;
  if (serveMode) serve::blockStopSignals();
  const auto profileDir = vd::platform::resolveProfileDir(options->profileDir);
  const WindowOptions windowOptions = windowOptionsFor(options->isNoteWindow());

  std::unique_ptr<host::platform::SingleInstance> instance;
  if (serveMode || windowOptions.singleInstance) {
    auto acquired = host::platform::SingleInstance::acquire(profileDir / "run", kSingleInstanceId, args);
    if (!acquired.ok()) {
      logWarning(acquired.error().message);
      return 1;
    }
    if (auto* handed = std::get_if<host::platform::SingleInstance::Handed>(&*acquired)) {
      return reportHandedOver(*options, handed->reply);
    }
    instance = std::move(std::get<host::platform::SingleInstance::Primary>(*acquired).instance);
  }

  bridge::Dispatcher dispatcher;
  // Downloaded page bundles: which one this process serves, and the checks for newer ones.
  ota::OtaMgr updates(ota::OtaConfig::fromEnvironment(profileDir));
  const ota::PageMiddleware bundle = ota::bundleMiddleware(updates, contentTypeFor);
  App app(dispatcher, args, &updates);
  // Attachments kept on this computer: the page reaches the folder through the bridge, the core
  // directly.
  files::LocalFilesStore localFiles(profileDir, [&app] { return app.shell(); });
  registerHostOperations(app, dispatcher, localFiles);
  auto core = Core::open(
      {.profileDir = profileDir, .localFiles = &localFiles, .reminders = serveMode || !options->isNoteWindow()}, dispatcher);
  if (!core.ok()) {
    logWarning("cannot open the profile: " + core.error().message);
    return 1;
  }

  if (serveMode) {
    const int status = serve::runServeFront(
        {.port = options->port, .assets = pageFiles(Transport::Http, **core), .middleware = bundle, .instance = instance.get()},
        app, dispatcher);
    instance.reset();  // no second launch reaches the App after this
    return status;
  }
  auto actions = DesktopActions::forThisProgram(profileDir);
  if (!actions.ok()) {
    logWarning(actions.error().message);
    return 1;
  }
  DesktopWindowConfig window{.options = windowOptions,
                             .assets = pageFiles(Transport::WebKit, **core),
                             .middleware = bundle,
                             .actions = std::move(actions).value(),
                             .onShown = [&] {
                               if (instance) {
                                 instance->serve([&app](const std::vector<std::string>& launch) {
                                   app.onSecondInstance(launch);
                                   return std::string("{}");
                                 });
                               }
                             }};
  const int status = runDesktopWindow(std::move(window), app, dispatcher);
  instance.reset();  // no second launch reaches the App after this
  return status;
}
