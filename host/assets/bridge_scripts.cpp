#include "host/assets/bridge_scripts.h"

namespace vd::host {

std::optional<Asset> BridgeScripts::find(std::string_view path) const {
  const char* transport = transport_ == Transport::WebKit ? "webkit" : "http";
  if (path == "/__verdalis/boot.js") {
    json settings = bootSettings_ ? bootSettings_() : json::object();
    settings["transport"] = transport;
    const std::string script = "window.__VERDALIS_BOOT__ = Object.freeze(" +
                               settings.dump(-1, ' ', false, json::error_handler_t::replace) +
                               ");\n"
                               "document.documentElement.dataset.host = \"desktop\";\n";
    return Asset::fromOwned(script, "text/javascript; charset=utf-8", false);
  }
  if (path == "/__verdalis/runtime.js") {
    const std::string module = std::string("export const transport = \"") + transport + "\";\n";
    return Asset::fromOwned(module, "text/javascript; charset=utf-8", false);
  }
  return std::nullopt;
}

}  // namespace vd::host
