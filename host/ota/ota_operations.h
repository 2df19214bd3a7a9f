#pragma once
// The page's four update operations, answered by the update manager.
#include "core/bridge/dispatcher.h"
#include "host/ota/manager.h"

namespace vd::ota {

// OtaReady, OtaStatus, OtaCheckNow and OtaApplyNow. The manager must outlive the dispatcher's
// use of them.
void registerOtaOperations(OtaMgr& manager, bridge::Dispatcher& dispatcher);

}  // namespace vd::ota
