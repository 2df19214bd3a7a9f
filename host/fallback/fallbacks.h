#pragma once
// Registration of the stand-in operations (see README.md in this folder).
#include "core/bridge/dispatcher.h"

namespace vd::host {

void registerOtaFallback(bridge::Dispatcher& dispatcher);
void registerBiometricsFallback(bridge::Dispatcher& dispatcher);

}  // namespace vd::host
