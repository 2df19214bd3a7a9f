// verdalis-bundle: makes the signing key, packs and signs page bundles, and checks what is
// about to be published. See README.md in this folder.
#include "host/ota/codec.h"
#include "host/ota/digest.h"
#include "host/ota/manifest.h"
#include "tools/bundle/bundle_pack.h"
#include "tools/bundle/signing_key.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vd::Result;

constexpr const char* kUsage =
    "usage:\n"
    "  verdalis-bundle keygen KEY_FILE\n"
    "      make an Ed25519 signing key (owner-only PEM) and print its public key\n"
    "  verdalis-bundle public-key KEY_FILE\n"
    "      print the public key (the host's VERDALIS_OTA_PUBLIC_KEY setting)\n"
    "  verdalis-bundle pack --dist DIR --version X.Y.Z --key KEY_FILE --base-url URL --out DIR\n"
    "                       [--min-native X.Y.Z] [--built-at SECONDS]\n"
    "      write DIR/verdalis-ui-X.Y.Z.zip and DIR/manifest.json, signed with KEY_FILE\n"
    "  verdalis-bundle verify MANIFEST PUBLIC_KEY [ARCHIVE]\n"
    "      check a manifest's signature (and the archive's digest) as the host will\n";

// Prints to standard error with the tool's prefix and returns exit code 1, so callers can write
// return fail(...).
int fail(const std::string& text) {
  std::fprintf(stderr, "verdalis-bundle: %s\n", text.c_str());
  return 1;
}

// "--name value" pairs; nothing when an option is unknown or lacks its value.
std::optional<std::map<std::string, std::string>> options(const std::vector<std::string>& args,
                                                          const std::vector<std::string>& known) {
  std::map<std::string, std::string> out;
  // Arguments are taken strictly in pairs: an odd count or an unknown name at an even position
  // fails the whole parse. A repeated option keeps its last value, so "--out a --out b" gives b.
  for (std::size_t i = 0; i < args.size(); i += 2) {
    if (i + 1 >= args.size() || std::find(known.begin(), known.end(), args[i]) == known.end()) return std::nullopt;
    out[args[i]] = args[i + 1];
  }
  return out;
}

int keygen(const std::string& file) {
  auto key = vd::bundle::SigningKey::create(file);
  if (!key.ok()) return fail(key.error().message);
  std::printf("%s\n", key->publicHex().c_str());
  return 0;
}

int publicKey(const std::string& file) {
  auto key = vd::bundle::SigningKey::load(file);
  if (!key.ok()) return fail(key.error().message);
  std::printf("%s\n", key->publicHex().c_str());
  return 0;
}

int pack(const std::vector<std::string>& args) {
  auto opts = options(args, {"--dist", "--version", "--key", "--base-url", "--out", "--min-native", "--built-at"});
  if (!opts) return fail(std::string("bad arguments\n") + kUsage);
  // options() only checks that names are known; the five required ones are checked here, and the
  // first missing one is reported.
  for (const char* required : {"--dist", "--version", "--key", "--base-url", "--out"}) {
    if (!opts->count(required)) return fail(std::string("missing ") + required);
  }
  vd::bundle::PackOptions p;
  p.dist = (*opts)["--dist"];
  p.version = (*opts)["--version"];
  p.baseUrl = (*opts)["--base-url"];
  p.out = (*opts)["--out"];
  if (opts->count("--min-native")) p.minNativeVersion = (*opts)["--min-native"];
  // builtAt defaults to the current time in whole seconds and is replaced only by a valid
  // --built-at.
  p.builtAt = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch()).count();
  if (opts->count("--built-at")) {
    const std::string& text = (*opts)["--built-at"];
    // from_chars must consume the whole text, so "12x" is refused; "-5" parses and is left for
    // packBundle, which refuses values not above zero.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), p.builtAt);
    if (ec != std::errc() || end != text.data() + text.size()) return fail("--built-at must be a number");
  }
  // The key file is read only after every argument has been accepted.
  auto key = vd::bundle::SigningKey::load((*opts)["--key"]);
  if (!key.ok()) return fail(key.error().message);
  auto manifest = vd::bundle::packBundle(p, *key);
  if (!manifest.ok()) return fail(manifest.error().message);
  // On success the manifest JSON is also printed to standard output.
  std::printf("%s\n", vd::ota::manifestJson(*manifest).c_str());
  return 0;
}

int verify(const std::vector<std::string>& args) {
  // Takes the manifest file, the public key text and an optional archive path, so two or three
  // arguments.
  if (args.size() < 2 || args.size() > 3) return fail(std::string("bad arguments\n") + kUsage);
  std::ifstream in(args[0], std::ios::binary);
  if (!in) return fail("cannot read " + args[0]);
  std::stringstream text;
  text << in.rdbuf();
  // Anything past kMaxManifest bytes is cut off before parsing.
  auto manifest = vd::ota::parseManifest(text.str().substr(0, vd::ota::kMaxManifest));
  if (!manifest.ok()) return fail("manifest: " + manifest.error().message);
  if (auto ok = vd::ota::verifyManifest(*manifest, args[1]); !ok.ok()) return fail("manifest: " + ok.error().message);
  // A valid signature is not enough: a manifest whose builtAt is zero or below is refused too.
  if (manifest->builtAt <= 0) return fail("manifest: no builtAt, so every host ignores it");
  if (args.size() == 3) {
    auto digest = vd::ota::sha256FileHex(args[2]);
    if (!digest.ok()) return fail(digest.error().message);
    // The manifest's digest is trimmed and lower-cased before the comparison, so surrounding
    // spaces or capital hex letters in it still match.
    if (*digest != vd::ota::toLowerAscii(vd::ota::trimSpace(manifest->sha256))) return fail("archive: sha256 mismatch");
  }
  std::printf("ok: %s\n", manifest->version.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The program name is dropped, and once the command is removed args holds only that command's
  // own arguments.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return fail(kUsage);
  const std::string command = args.front();
  args.erase(args.begin());
  // keygen and public-key need exactly one argument; any other count, like an unknown command,
  // prints the usage and fails.
  if (command == "keygen" && args.size() == 1) return keygen(args[0]);
  if (command == "public-key" && args.size() == 1) return publicKey(args[0]);
  if (command == "pack") return pack(args);
  if (command == "verify") return verify(args);
  return fail(kUsage);
}
