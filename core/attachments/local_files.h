#pragma once
// The folder of files kept on this computer only, as the core sees it. The host owns the folder
// (it may be anywhere the user chose) and implements this; the core hands it sealed bytes only.
// Every call may block on the disk or on a dialog: call it from the worker pool, never from the
// engine thread. Errors carry the host's texts ("invalid file", "file is empty or too large" ...).
#include "core/util/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vd::attachments {

using FileBytes = std::vector<std::uint8_t>;

class LocalFiles {
 public:
  virtual ~LocalFiles() = default;
  // Replaces the file whole (never half-written).
  virtual Result<void> write(const std::string& workspaceId, const std::string& fileId, const FileBytes& bytes) = 0;
  // Nothing when there is no such file.
  virtual Result<std::optional<FileBytes>> read(const std::string& workspaceId, const std::string& fileId) = 0;
  // A missing file is success.
  virtual Result<void> remove(const std::string& workspaceId, const std::string& fileId) = 0;
  virtual Result<bool> exists(const std::string& workspaceId, const std::string& fileId) = 0;
  // The folder new files go to, absolute; "" when it cannot be determined.
  virtual std::string dir() = 0;
  // "" goes back to the default folder.
  virtual Result<void> setDir(const std::string& folder) = 0;
  // Asks the user where to save a plain copy; a cancelled dialog is success without writing.
  virtual Result<void> saveCopy(const std::string& suggestedName, const FileBytes& bytes) = 0;
};

}  // namespace vd::attachments
