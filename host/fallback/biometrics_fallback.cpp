// Until the device key store exists, this device reports no user verification; storing a key
// refuses rather than pretending the key was kept.
#include "host/fallback/fallbacks.h"

namespace vd::host {

void registerBiometricsFallback(bridge::Dispatcher& d) {
  auto answer = [](json value) { return [value](const json&) -> Result<json> { return value; }; };
  d.addSync("BiometricsInfo", answer(json{{"available", false}, {"kind", ""}}));
  d.addSync("BiometricsHas", answer(false));
  d.addSync("BiometricsStore", [](const json&) -> Result<json> { return Error::make("host", "not available"); });
  d.addSync("BiometricsLoad", answer(""));
  d.addSync("BiometricsDelete", answer(nullptr));
  d.addSync("BiometricsDeleteUser", answer(nullptr));
}

}  // namespace vd::host
