/*
 * Packs a built page directory into a zip archive and a signed manifest. packBundle checks the
 * options and lists the page's files in sorted order. It writes the archive through a temporary
 * file renamed into place and enforces the archive size limit. It then builds the manifest from
 * the archive's SHA-256, signs it and verifies it with the key's public half, and only then writes
 * manifest.json the same way.
 */
#include "tools/bundle/bundle_pack.h"

#include "host/ota/digest.h"
#include "host/ota/install.h"
#include "host/ota/unzip.h"
#include "host/ota/version.h"

#include <zip.h>

#include <algorithm>
#include <fstream>
#include <vector>

namespace vd::bundle {
namespace fs = std::filesystem;
namespace {

Error packError(const std::string& text) { return Error::make("pack", text); }

// Every file of the page as a sorted relative path with "/" separators, so archives of the same
// page list their entries in the same order.
Result<std::vector<std::string>> pageFiles(const fs::path& dist) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dist, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // symlink_status does not follow links, so a symbolic link, even one to a directory, falls
    // through to the regular-file test and is refused.
    const auto status = it->symlink_status(ec);
    if (fs::is_directory(status)) continue;
    const std::string rel = it->path().lexically_relative(dist).generic_string();
    if (!fs::is_regular_file(status)) return packError("not a regular file: " + rel);
    if (it->file_size(ec) > ota::kMaxUnpackedFile) return packError("file larger than 30 MiB: " + rel);
    files.push_back(rel);
  }
  if (ec) return packError("cannot list " + dist.string() + ": " + ec.message());
  std::sort(files.begin(), files.end());
  return files;
}

Result<void> writeArchive(const fs::path& dist, const std::vector<std::string>& files, const fs::path& target) {
  // Writing to a .tmp sibling and then renaming keeps a half-written archive from ever carrying
  // the target name.
  const fs::path temp = target.string() + ".tmp";
  int code = 0;
  zip_t* archive = zip_open(temp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) return packError("cannot create " + temp.string());
  for (const auto& rel : files) {
    zip_source_t* source = zip_source_file(archive, (dist / rel).c_str(), 0, -1);
    // On success zip_file_add takes over source; only when the add fails is it freed here.
    if (!source || zip_file_add(archive, rel.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      if (source) zip_source_free(source);
      std::string text = std::string("cannot add ") + rel + ": " + zip_strerror(archive);
      zip_discard(archive);
      return packError(text);
    }
  }
  // zip_close is where the entries are actually written, so write errors surface here; on failure
  // the handle is still open and is discarded.
  if (zip_close(archive) != 0) {
    std::string text = std::string("cannot write ") + temp.string() + ": " + zip_strerror(archive);
    zip_discard(archive);
    return packError(text);
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) return packError("cannot move " + temp.string() + ": " + ec.message());
  return okResult();
}

Result<void> writePublicFile(const fs::path& target, const std::string& content) {
  const fs::path temp = target.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    // A newline follows the content, and the inner block closes the stream before the rename.
    out << content << '\n';
    if (!out.flush()) return packError("cannot write " + temp.string());
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) return packError("cannot move " + temp.string() + ": " + ec.message());
  return okResult();
}

}  // namespace

Result<ota::OtaManifest> packBundle(const PackOptions& options, const SigningKey& key) {
  if (!ota::validVersion(options.version)) return packError("invalid version: " + options.version);
  if (!ota::validVersion(options.minNativeVersion)) {
    return packError("invalid minimum host version: " + options.minNativeVersion);
  }
  if (options.builtAt <= 0) return packError("the build time must be positive");
  std::error_code ec;
  if (!fs::is_regular_file(options.dist / "index.html", ec)) {
    return packError(options.dist.string() + " has no index.html at its top");
  }
  const auto files = VD_TRY(pageFiles(options.dist));
  fs::create_directories(options.out, ec);
  if (ec) return packError("cannot create " + options.out.string() + ": " + ec.message());

  const std::string name = "verdalis-ui-" + options.version + ".zip";
  const fs::path archive = options.out / name;
  VD_TRY_VOID(writeArchive(options.dist, files, archive));
  // The size limit can only be checked on the finished archive, which is deleted when it is too
  // large.
  if (fs::file_size(archive, ec) > ota::kMaxArchive) {
    fs::remove(archive, ec);
    return packError("the archive is larger than 40 MiB");
  }

  // Trailing slashes are dropped, so for a base of "cdn/ui//" and version 1.4.2 the archive URL
  // becomes "cdn/ui/verdalis-ui-1.4.2.zip".
  std::string base = options.baseUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // The signature field starts empty and is filled in next with the signature over this manifest's
  // payload.
  ota::OtaManifest manifest{options.version, options.minNativeVersion, base + "/" + name,
                            VD_TRY(ota::sha256FileHex(archive)), "", options.builtAt};
  manifest.signature = VD_TRY(key.sign(ota::manifestPayload(manifest)));
  // Checking with the key's own public half means a manifest the check refuses is never written.
  if (auto checked = ota::verifyManifest(manifest, key.publicHex()); !checked.ok()) {
    return packError("the manifest would be refused: " + checked.error().message);
  }
  VD_TRY_VOID(writePublicFile(options.out / "manifest.json", ota::manifestJson(manifest)));
  return manifest;
}

}  // namespace vd::bundle
