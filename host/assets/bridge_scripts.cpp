/*
 * Writes the two scripts the page loads at run time and builds the page's Content-Security-Policy.
 * A per-process style nonce links them: the policy allows styles that carry it, and boot.js hands
 * the same value to the page in a meta tag.
 */
#include "host/assets/bridge_scripts.h"

#include "core/crypto/encoding.h"
#include "core/crypto/random.h"

namespace vd::host {

// A function-local static is made on the first call, with thread-safe initialisation, so the
// policy and every boot.js within one process carry the same 16 random bytes.
const std::string& styleNonce() {
  static const std::string nonce = crypto::base64Encode(crypto::randomBytes(16));
  return nonce;
}

std::string contentSecurityPolicy() {
  return "default-src 'self'; script-src 'self'; style-src 'self' 'nonce-" + styleNonce() +
         "'; img-src 'self' data: blob: https:; font-src 'self' data:; media-src 'self' blob: data:; connect-src 'self'; "
         "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

std::optional<Asset> BridgeScripts::find(std::string_view path) const {
  const char* transport = transport_ == Transport::WebKit ? "webkit" : "http";
  if (path == "/__verdalis/boot.js") {
    // The callback runs on every request, so the settings are current; without one the page gets
    // an empty object, and the "transport" key always overrides any value the callback set.
    json settings = bootSettings_ ? bootSettings_() : json::object();
    settings["transport"] = transport;
    // The replace handler substitutes invalid UTF-8 in settings rather than letting dump throw.
    const std::string script = "window.__VERDALIS_BOOT__ = Object.freeze(" +
                               settings.dump(-1, ' ', false, json::error_handler_t::replace) +
                               ");\n"
                               "document.documentElement.dataset.host = \"desktop\";\n"
                               // Libraries that inject <style> read the nonce from here.
                               "(function () {\n"
                               "  var meta = document.createElement(\"meta\");\n"
                               "  meta.name = \"csp-nonce\";\n"
                               "  meta.content = \"" + styleNonce() + "\";\n"
                               "  document.head.appendChild(meta);\n"
                               "})();\n";
    // The script is built fresh per request and carries per-launch values, so it is marked not
    // cacheable.
    return Asset::fromOwned(script, "text/javascript; charset=utf-8", false);
  }
  if (path == "/__verdalis/runtime.js") {
    const std::string module = std::string("export const transport = \"") + transport + "\";\n";
    return Asset::fromOwned(module, "text/javascript; charset=utf-8", false);
  }
  return std::nullopt;
}

}  // namespace vd::host
