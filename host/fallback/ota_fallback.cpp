// Until the update manager is wired in, this host always serves its built-in page.
#include "host/fallback/fallbacks.h"

namespace vd::host {

void registerOtaFallback(bridge::Dispatcher& d) {
  auto status = [](const json&) -> Result<json> {
    return json{{"native", VERDALIS_VERSION}, {"ui", ""}, {"staged", ""}, {"ready", false}, {"source", "embedded"}};
  };
  d.addSync("OtaReady", [](const json&) -> Result<json> { return json(); });
  d.addSync("OtaStatus", status);
  d.addSync("OtaCheckNow", status);
  d.addSync("OtaApplyNow", [](const json&) -> Result<json> { return Error::make("host", "no update is ready"); });
}

}  // namespace vd::host
