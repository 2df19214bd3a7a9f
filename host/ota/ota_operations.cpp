/*
 * Binds the four page operations to one OtaMgr, which every handler holds by reference.
 */
#include "host/ota/ota_operations.h"

namespace vd::ota {

void registerOtaOperations(OtaMgr& manager, bridge::Dispatcher& dispatcher) {
  dispatcher.addSync("OtaReady", [&manager](const json&) -> Result<json> {
    manager.Ready();
    return json();
  });
  dispatcher.addSync("OtaStatus", [&manager](const json&) -> Result<json> { return manager.Status().toJson(); });
  dispatcher.add("OtaCheckNow", [&manager](const json&, const bridge::Reply& reply) {
    // The reply is copied into the completion and sent when the manager reports the finished
    // check, so this handler returns at once.
    manager.CheckNowInBackground([reply](const OtaStatusInfo& status) { reply(status.toJson()); });
  });
  dispatcher.addSync("OtaApplyNow", [&manager](const json&) -> Result<json> {
    auto applied = manager.ApplyNow();
    if (!applied.ok()) return applied.takeError();
    return json();
  });
}

}  // namespace vd::ota
