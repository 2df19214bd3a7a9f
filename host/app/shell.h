#pragma once
// What the App asks of the front it runs in: the desktop window, or the `serve` front whose page
// lives in an ordinary browser tab.
#include "core/util/result.h"

#include <string>

namespace vd::host {

class Shell {
 public:
  virtual ~Shell() = default;
  // Shows and un-minimises the window.
  virtual void raise() = 0;
  // The URL's scheme has been checked already.
  virtual Result<void> openInBrowser(const std::string& url) = 0;
  // The ids have been checked already; the workspace id may be "".
  virtual Result<void> openNoteWindow(const std::string& noteId, const std::string& workspaceId) = 0;
  // Loads the page again (after an update was applied). A browser tab is left to reload itself.
  virtual void reload() {}
};

}  // namespace vd::host
