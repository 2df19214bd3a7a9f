#pragma once
// The two scripts the host writes for the page at run time:
//   /__verdalis/boot.js     a classic script loaded before the bundle: the settings the page
//                           needs before its first paint (window.__VERDALIS_BOOT__)
//   /__verdalis/runtime.js  an ES module naming the transport the page talks through; when it
//                           cannot be loaded the page knows it runs without a host
#include "core/util/result.h"
#include "host/assets/asset_provider.h"

#include <functional>
#include <string>

namespace vd::host {

enum class Transport { WebKit, Http };

class BridgeScripts final : public AssetProvider {
 public:
  // bootSettings is asked on every load of boot.js, so a reload sees current settings.
  BridgeScripts(Transport transport, std::function<json()> bootSettings)
      : transport_(transport), bootSettings_(std::move(bootSettings)) {}
  std::optional<Asset> find(std::string_view path) const override;

 private:
  Transport transport_;
  std::function<json()> bootSettings_;
};

// The page's Content-Security-Policy: its own scripts and styles only, no eval, bridge calls
// only to its own origin; images may also come from https (images a note links to). Styles the
// calendar grid injects at run time carry this launch's nonce (styleNonce()), which boot.js
// hands the page in <meta name="csp-nonce">; 'unsafe-inline' is never allowed.
std::string contentSecurityPolicy();

// 128 random bits in base64, made once per process: a page can only learn it from boot.js.
const std::string& styleNonce();

}  // namespace vd::host
