#pragma once
// The desktop's way of opening things: a note window is this program started again with the
// note's arguments, a link goes to the default browser.
#include "core/util/result.h"

#include <filesystem>
#include <string>

namespace vd::host {

class DesktopActions {
 public:
  // `executable` is the program a note window runs (normally this one); `profileDir` is passed
  // on through VERDALIS_PROFILE so the note window opens the same profile while its arguments
  // stay exactly "--note ID [--workspace ID]".
  DesktopActions(std::filesystem::path executable, std::filesystem::path profileDir)
      : executable_(std::move(executable)), profileDir_(std::move(profileDir)) {}
  // Uses the running executable.
  static Result<DesktopActions> forThisProgram(std::filesystem::path profileDir);

  Result<void> openNoteWindow(const std::string& noteId, const std::string& workspaceId) const;
  static Result<void> openInBrowser(const std::string& url);

 private:
  std::filesystem::path executable_;
  std::filesystem::path profileDir_;
};

}  // namespace vd::host
