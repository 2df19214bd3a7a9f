/*
 * Opens a URL by starting xdg-open detached, with the URL as its sole argument.
 */
#include "host/platform/browser.h"

#include "host/platform/process.h"

namespace vd::host::platform {

Result<void> openInDefaultBrowser(const std::string& url) {
  return startDetached({.program = "xdg-open", .args = {url}, .workDir = {}, .env = {}});
}

}  // namespace vd::host::platform
