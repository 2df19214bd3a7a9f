/*
 * Opens a note window by starting the given executable again as a detached process with note
 * arguments, and hands links to the default browser.
 */
#include "host/app/desktop_actions.h"

#include "host/platform/browser.h"
#include "host/platform/process.h"

namespace vd::host {

Result<DesktopActions> DesktopActions::forThisProgram(std::filesystem::path profileDir) {
  auto exe = VD_TRY(platform::currentExecutable());
  return DesktopActions(std::move(exe), std::move(profileDir));
}

// Builds arguments that parseNoteArgs reads back and leaves out the workspace pair when its id is
// empty; the child runs in the executable's folder.
Result<void> DesktopActions::openNoteWindow(const std::string& noteId, const std::string& workspaceId) const {
  platform::DetachedProcess child;
  child.program = executable_.string();
  child.args = {"--note", noteId};
  if (!workspaceId.empty()) {
    child.args.push_back("--workspace");
    child.args.push_back(workspaceId);
  }
  child.workDir = executable_.parent_path();
  child.env = {{"VERDALIS_PROFILE", profileDir_.string()}};
  return platform::startDetached(child);
}

Result<void> DesktopActions::openInBrowser(const std::string& url) { return platform::openInDefaultBrowser(url); }

}  // namespace vd::host
