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
  // The folder chooser and the save-file dialog: the chosen path, or "" when the user cancelled.
  // A front without dialogs (a browser tab) answers "not available"; the page then offers a
  // typed path or the browser's own download instead.
  virtual Result<std::string> chooseFolder(const std::string& /*title*/) { return notAvailable(); }
  virtual Result<std::string> chooseSaveFile(const std::string& /*title*/, const std::string& /*defaultName*/) {
    return notAvailable();
  }

 private:
  static Error notAvailable() { return Error::make("host", "not available"); }
};

}  // namespace vd::host
