/*
 * Registers the App's own operations, then updates or their fallback depending on whether the App
 * has an update manager, then local files and the biometrics fallback.
 */
#include "host/app/host_operations.h"

#include "host/fallback/fallbacks.h"
#include "host/ota/ota_operations.h"

namespace vd::host {

void registerHostOperations(App& app, bridge::Dispatcher& dispatcher, files::LocalFilesStore& files) {
  app.registerOperations();
  if (app.updates()) {
    ota::registerOtaOperations(*app.updates(), dispatcher);
  } else {
    registerOtaFallback(dispatcher);  // an App without an update manager (tests)
  }
  files::registerLocalFilesOperations(files, dispatcher);
  registerBiometricsFallback(dispatcher);
}

}  // namespace vd::host
