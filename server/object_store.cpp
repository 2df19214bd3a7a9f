/*
 * Keeps uploaded blobs as files under one directory, named by a structured key, and issues
 * time-limited addresses for them. signPut and signGet HMAC a newline-joined string of method, key
 * and expiry, plus size and MIME type for uploads, and checkPut and checkGet rebuild that string
 * to compare signatures. writeOnce stores a key at most once by writing a temporary file, syncing
 * it and hard-linking it into place. find and remove accept only keys that pass isObjectKey, so
 * paths stay inside the directory.
 */
#include "server/object_store.h"

#include "server/crypto_util.h"
#include "server/url.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <cstring>
#include <map>

namespace vd::server {
namespace fs = std::filesystem;
namespace {

Error storeError(const std::string& what, int err) { return Error::make("storage", what + ": " + std::strerror(err)); }

// Accepts only lower-case hex, so one id has a single spelling and maps to a single path.
bool isLowerUuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

Result<void> makeDirs(const fs::path& dir) {
  fs::path built;
  // Creates each prefix in turn with mode 0700; for "/a/b" it tries "/", "/a", "/a/b", and
  // existing ones count as success.
  for (const auto& part : dir) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return storeError("cannot create " + built.string(), errno);
  }
  return okResult();
}

Result<std::int64_t> expiryOf(const std::map<std::string, std::string>& query) {
  const auto it = query.find("expires");
  // Digits only and at most 12 of them, so stoll cannot overflow; any fault here reads as a bad
  // signature.
  if (it == query.end() || it->second.empty() || it->second.size() > 12 ||
      it->second.find_first_not_of("0123456789") != std::string::npos) {
    return Error::make("bad_signature", "bad signature");
  }
  return std::stoll(it->second);
}

}  // namespace

bool isObjectKey(std::string_view key) {
  // Two ids, two slashes and a 22-character name: at least 96 characters.
  if (key.size() < 36 + 1 + 36 + 1 + 22) return false;
  if (!isLowerUuid(key.substr(0, 36)) || key[36] != '/' || !isLowerUuid(key.substr(37, 36)) || key[73] != '/') return false;
  std::string_view name = key.substr(74);
  // An optional ".bin" suffix is allowed; the part before it must still be 22 characters.
  if (name.size() == 26 && name.substr(22) == ".bin") name = name.substr(0, 22);
  if (name.size() != 22) return false;
  for (const char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return true;
}

LocalFolderStore::LocalFolderStore(fs::path dir, std::string signingKey, std::string publicUrl)
    : dir_(std::move(dir)), signingKey_(std::move(signingKey)), publicUrl_(std::move(publicUrl)) {}

Result<std::unique_ptr<LocalFolderStore>> LocalFolderStore::open(fs::path dir, std::string signingKey,
                                                                 std::string publicUrl) {
  if (signingKey.size() < 32) return Error::make("config", "the upload signing key must be at least 32 bytes");
  if (dir.empty()) return Error::make("config", "no blob_dir");
  // The absolute path keeps stored paths valid if the working directory changes later.
  VD_TRY_VOID(makeDirs(fs::absolute(dir)));
  return std::unique_ptr<LocalFolderStore>(new LocalFolderStore(fs::absolute(dir), std::move(signingKey), std::move(publicUrl)));
}

std::string LocalFolderStore::signature(std::string_view what) const { return b64urlEncode(hmacSha256(signingKey_, what)); }

SignedPut LocalFolderStore::signPut(const std::string& key, const std::string& mime, std::uint64_t size,
                                    std::int64_t expiresAt) const {
  const std::string expires = std::to_string(expiresAt);
  const std::string sig = signature("PUT\n" + key + "\n" + expires + "\n" + std::to_string(size) + "\n" + mime);
  // The client must send the returned content-type header, since the MIME type is part of the
  // signature.
  return {appendQuery(publicUrl_ + "/storage/v1/upload/" + key, {{"expires", expires}, {"sig", sig}}),
          json{{"content-type", mime}}};
}

std::string LocalFolderStore::signGet(const std::string& key, std::int64_t expiresAt) const {
  const std::string expires = std::to_string(expiresAt);
  return appendQuery(publicUrl_ + "/storage/v1/object/" + key,
                     {{"expires", expires}, {"sig", signature("GET\n" + key + "\n" + expires)}});
}

Result<void> LocalFolderStore::checkPut(const std::string& key, std::string_view queryText, const std::string& mime,
                                        std::uint64_t size, std::int64_t nowSeconds) const {
  const auto query = parseQuery(queryText);
  const std::int64_t expires = VD_TRY(expiryOf(query));
  const auto sig = query.find("sig");
  const std::string expected =
      signature("PUT\n" + key + "\n" + std::to_string(expires) + "\n" + std::to_string(size) + "\n" + mime);
  // The length and type are part of what was signed: a body of another size or type fails here.
  if (sig == query.end() || !constantTimeEquals(sig->second, expected)) return Error::make("bad_signature", "bad signature");
  // An address is still valid in the very second it expires.
  if (nowSeconds > expires) return Error::make("expired", "the upload address has expired");
  return okResult();
}

Result<void> LocalFolderStore::checkGet(const std::string& key, std::string_view queryText, std::int64_t nowSeconds) const {
  const auto query = parseQuery(queryText);
  const std::int64_t expires = VD_TRY(expiryOf(query));
  const auto sig = query.find("sig");
  if (sig == query.end() || !constantTimeEquals(sig->second, signature("GET\n" + key + "\n" + std::to_string(expires)))) {
    return Error::make("bad_signature", "bad signature");
  }
  if (nowSeconds > expires) return Error::make("expired", "the download address has expired");
  return okResult();
}

Result<void> LocalFolderStore::writeOnce(const std::string& key, std::string_view bytes) {
  if (!isObjectKey(key)) return Error::make("invalid", "bad key");
  const fs::path target = dir_ / key;
  VD_TRY_VOID(makeDirs(target.parent_path()));
  // A random suffix plus O_EXCL keeps concurrent writers of the same key from sharing a temporary
  // file.
  const fs::path tmp = target.string() + ".tmp-" + randomToken(8);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return storeError("cannot store", errno);
  std::size_t done = 0;
  int err = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write returning zero makes no progress, so it is reported as EIO instead of looping.
      err = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // The data reaches disk before the name becomes visible, so a found key never points at a
  // partial file.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  // link() refuses an existing name, where rename() would replace it: a key is written once.
  if (err == 0 && ::link(tmp.c_str(), target.c_str()) != 0) err = errno;
  ::unlink(tmp.c_str());
  // EEXIST can only come from link, meaning another writer stored this key first.
  if (err == EEXIST) return Error::make("exists", "this key is stored already");
  if (err != 0) return storeError("cannot store", err);
  // Syncing the directory makes the new name durable; failures here are ignored because the data
  // is already linked.
  if (const int dirFd = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return okResult();
}

std::optional<fs::path> LocalFolderStore::find(const std::string& key) const {
  if (!isObjectKey(key)) return std::nullopt;
  const fs::path path = dir_ / key;
  struct stat info {};
  // Only a regular file counts as present.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return path;
}

Result<void> LocalFolderStore::remove(const std::string& key) {
  if (!isObjectKey(key)) return Error::make("invalid", "bad key");
  // A key that is already gone counts as removed.
  if (::unlink((dir_ / key).c_str()) != 0 && errno != ENOENT) return storeError("cannot delete", errno);
  return okResult();
}

}  // namespace vd::server
