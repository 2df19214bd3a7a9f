#pragma once
// Files that travel between the page and the core beside the bridge, never through it: an
// export waiting to be downloaded or saved, a picked or dropped file waiting to be read. Each
// is an owner-only file in one owner-only folder, known by a random one-time id; everything
// left there goes when the program ends (and at the next start, after a crash).
//
// Thread-safe: the serve server's and the window's threads take uploads and hand out
// downloads, the core puts exports and reads uploads.
#include "core/util/engine.h"
#include "core/util/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vd::exchange {

// An upload is cut off past this, while it is read. Imports refuse archives over 300 MiB by
// their size; backups of large workspaces may be bigger.
inline constexpr std::uint64_t kMaxUploadBytes = 1ull << 30;
// A download stays this long after it was first read.
inline constexpr std::chrono::seconds kDownloadGrace{30};

struct TransferFile {
  std::string id;
  std::filesystem::path path;
  std::string name;  // the file name offered to the user, or the name the page sent
  std::string mime;
  std::uint64_t size = 0;
};

class Transfers {
 public:
  // Files go to a folder of this process under `parent` (several windows share a profile);
  // folders of processes that are gone are removed first. The engine runs the timers that
  // remove downloads after their first read.
  static Result<std::unique_ptr<Transfers>> open(const std::filesystem::path& parent, Engine& engine,
                                                 std::chrono::milliseconds downloadGrace = kDownloadGrace);
  ~Transfers();
  Transfers(const Transfers&) = delete;
  Transfers& operator=(const Transfers&) = delete;

  // An export: written to "<id>.tmp", then renamed, owner-only.
  Result<TransferFile> put(std::string_view name, std::string_view mime, std::string_view bytes);

  // An upload arriving in pieces; dropped when destroyed unfinished.
  class Upload {
   public:
    Upload(Upload&&) noexcept;
    Upload& operator=(Upload&&) = delete;
    ~Upload();
    // Fails with "too_large" once more than the limit came in.
    Result<void> write(std::string_view chunk);
    Result<TransferFile> finish();

   private:
    friend class Transfers;
    Upload(Transfers* owner, TransferFile file, int fd, std::uint64_t limit)
        : owner_(owner), file_(std::move(file)), fd_(fd), limit_(limit) {}
    Transfers* owner_;
    TransferFile file_;
    int fd_ = -1;
    std::uint64_t limit_;
  };
  Result<Upload> beginUpload(std::string_view name, std::uint64_t limit = kMaxUploadBytes);

  std::optional<TransferFile> find(std::string_view id) const;
  // The whole file (an upload the core is about to read); "not_found" for an unknown id.
  Result<std::string> read(std::string_view id) const;
  // A download was read for the first time: it goes kDownloadGrace later.
  void downloaded(std::string_view id);
  // Moves the file to a place the user chose (through "<target>.tmp", then a rename over the
  // target) and forgets it.
  Result<void> moveTo(std::string_view id, const std::filesystem::path& target);
  void remove(std::string_view id);

 private:
  Transfers(std::filesystem::path folder, Engine& engine, std::chrono::milliseconds grace)
      : folder_(std::move(folder)), engine_(engine), grace_(grace) {}
  std::string newId() const;

  std::filesystem::path folder_;
  Engine& engine_;
  std::chrono::milliseconds grace_;
  mutable std::mutex mu_;
  std::map<std::string, TransferFile, std::less<>> files_;
  std::map<std::string, Engine::Timer, std::less<>> expiry_;  // engine thread only
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vd::exchange
