#pragma once
// The folder of attachments kept on this computer: one sub-folder per workspace, one
// "<file id>.enc" per attachment, under the folder the user chose ("files-config.json" in the
// home folder) or else "files" in the home folder. The content is opaque here: the core seals it
// before it arrives. Also the save dialog that writes a plain copy anywhere the user likes.
//
// Called from any thread: the configuration is read and written under one process-wide lock, so
// a folder change is never seen half-written; file reads and writes take no lock (two saves of
// one file race on its ".tmp" and the last rename wins, whole either way).
#include "core/attachments/local_files.h"
#include "core/bridge/dispatcher.h"
#include "host/app/shell.h"

#include <filesystem>
#include <functional>
#include <string>

namespace vd::host::files {

inline constexpr std::size_t kMaxFileBytes = 12'582'912;  // 12 MiB
inline constexpr const char* kFilesConfigName = "files-config.json";

class LocalFilesStore final : public attachments::LocalFiles {
 public:
  // home: the folder of the program's own files (the profile folder). shell: the front the
  // dialogs belong to, or nullptr before start-up.
  LocalFilesStore(std::filesystem::path home, std::function<Shell*()> shell);

  // ---- the core's interface -------------------------------------------------------------
  Result<void> write(const std::string& workspaceId, const std::string& fileId, const attachments::FileBytes& bytes) override;
  Result<std::optional<attachments::FileBytes>> read(const std::string& workspaceId, const std::string& fileId) override;
  Result<void> remove(const std::string& workspaceId, const std::string& fileId) override;
  Result<bool> exists(const std::string& workspaceId, const std::string& fileId) override;
  std::string dir() override;
  Result<void> setDir(const std::string& folder) override;
  Result<void> saveCopy(const std::string& suggestedName, const attachments::FileBytes& bytes) override;

  // ---- what the page's operations add ----------------------------------------------------
  // The folder chooser; the chosen folder, or the current one when cancelled.
  Result<std::string> pickDir();
  // Whether the front that shows dialogs exists yet.
  bool shellReady() const { return shell() != nullptr; }

  std::filesystem::path defaultFilesRoot() const { return home_ / "files"; }
  std::filesystem::path filesConfigPath() const { return home_ / kFilesConfigName; }
  Result<std::filesystem::path> filesRoot() const;
  // The file's path; for reading, a file left in the default folder from before a folder
  // change is found there.
  Result<std::filesystem::path> resolveLocalPath(const std::string& workspaceId, const std::string& fileId,
                                                 bool forWriting) const;

 private:
  Shell* shell() const { return shell_ ? shell_() : nullptr; }
  Result<void> saveFilesCfg(const std::string& folder) const;

  const std::filesystem::path home_;
  const std::function<Shell*()> shell_;
};

// "invalid workspace" / "invalid file" unless the id has the UUID form.
Result<void> checkLocalID(const char* kind, const std::string& id);
// The last element of the suggested name, trimmed; "attachment" when that leaves nothing usable.
std::string defaultCopyName(const std::string& suggested);

// SaveLocalFile, ReadLocalFile, DeleteLocalFile, LocalFileExists, FilesDir, SetFilesDir,
// PickFilesDir and SaveFileCopy. `store` must outlive the dispatcher's use of them.
void registerLocalFilesOperations(LocalFilesStore& store, bridge::Dispatcher& dispatcher);

}  // namespace vd::host::files
