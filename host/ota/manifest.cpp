/*
 * Decodes, serialises and verifies update manifests. parseManifest reads the JSON field by field.
 * verifyManifest checks the versions, the download address and the sizes of the digest, signature
 * and key, then checks the Ed25519 signature over the bytes manifestPayload builds. fetchManifest
 * runs a size-capped download and then both steps. The libcurl and OpenSSL handles are owned by
 * unique_ptrs with the deleters defined here.
 */
#include "host/ota/manifest.h"

#include "host/ota/codec.h"
#include "host/ota/http_get.h"
#include "host/ota/version.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace vd::ota {
namespace {

Error invalid(std::string message) { return Error::make("invalid", std::move(message)); }

// An absent key or a null leaves out untouched, so the field keeps its default; any other
// non-string value stops the parse.
Result<void> readString(const json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return okResult();
  if (!it->is_string()) return invalid(std::string("\"") + key + "\" must be a string");
  out = it->get<std::string>();
  return okResult();
}

Result<void> readBuiltAt(const json& object, std::int64_t& out) {
  auto it = object.find("builtAt");
  if (it == object.end() || it->is_null()) return okResult();
  // The JSON parser stores non-negative integers as unsigned, so positive times arrive here;
  // values above INT64_MAX are refused rather than wrapped.
  if (it->is_number_unsigned()) {
    if (it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return invalid("\"builtAt\" is out of range");
    }
    out = static_cast<std::int64_t>(it->get<std::uint64_t>());
    return okResult();
  }
  // Negative integers land here; a float such as 1.5 or a string fails and is an error.
  if (!it->is_number_integer()) return invalid("\"builtAt\" must be an integer");
  out = it->get<std::int64_t>();
  return okResult();
}

std::string normalisedSha256(std::string_view sha256) { return toLowerAscii(trimSpace(sha256)); }

// A bracketed IPv6 literal such as "[::1]" is compared without its brackets, and case is folded so
// "LOCALHOST" passes.
bool isLoopbackHost(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  host = toLowerAscii(host);
  return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};

std::string urlPart(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return {};
  std::unique_ptr<char, CurlFree> owned(raw);
  return std::string(raw);
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

// With exceptions off, malformed text becomes a discarded value instead of throwing. Fields are
// read in order and the first one of the wrong type ends the decode.
Result<OtaManifest> parseManifest(std::string_view text) {
  json doc = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return invalid("not valid JSON");
  if (!doc.is_object()) return invalid("not a JSON object");
  OtaManifest m;
  VD_TRY_VOID(readString(doc, "version", m.version));
  VD_TRY_VOID(readString(doc, "minNativeVersion", m.minNativeVersion));
  VD_TRY_VOID(readString(doc, "url", m.url));
  VD_TRY_VOID(readString(doc, "sha256", m.sha256));
  VD_TRY_VOID(readString(doc, "signature", m.signature));
  VD_TRY_VOID(readBuiltAt(doc, m.builtAt));
  return m;
}

std::string manifestJson(const OtaManifest& manifest) {
  nlohmann::ordered_json j;
  j["version"] = manifest.version;
  j["minNativeVersion"] = manifest.minNativeVersion;
  j["url"] = manifest.url;
  j["sha256"] = manifest.sha256;
  j["signature"] = manifest.signature;
  // Zero is left out, so a manifest without a build time serialises without the key and parses
  // back to 0.
  if (manifest.builtAt != 0) j["builtAt"] = manifest.builtAt;
  return j.dump(2);
}

std::string manifestPayload(const OtaManifest& manifest) {
  // A positive builtAt selects the v2 header and adds its own line. For version "1.2.0", minimum
  // "1.0.0" and no build time, the payload is "verdalis-ota-v1\n1.2.0\n1.0.0\n<url>\n<sha256>\n".
  // Fields are trimmed and the digest is lowercased, so spacing or case in the JSON leaves the
  // signed bytes unchanged.
  std::string payload = manifest.builtAt > 0 ? "verdalis-ota-v2\n" : "verdalis-ota-v1\n";
  for (std::string_view line : {trimSpace(manifest.version), trimSpace(manifest.minNativeVersion),
                                trimSpace(manifest.url)}) {
    payload.append(line);
    payload.push_back('\n');
  }
  payload += normalisedSha256(manifest.sha256);
  payload.push_back('\n');
  if (manifest.builtAt > 0) payload += std::to_string(manifest.builtAt) + "\n";
  return payload;
}

Result<void> checkDownloadURL(std::string_view url) {
  // libcurl forgives missing or extra slashes ("https:/x", "https:///x"); an address must name
  // its host after exactly "//".
  const auto colon = url.find("://");
  if (colon == std::string_view::npos || colon + 3 >= url.size() || url[colon + 3] == '/') {
    return invalid("invalid url");
  }
  std::unique_ptr<CURLU, CurlUrlFree> parsed(curl_url());
  if (!parsed) return invalid("invalid url");
  const std::string text(url);
  // Schemes this libcurl build does not support still parse, so such addresses reach the scheme
  // test and get "url must be https".
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return invalid("invalid url");
  }
  const std::string host = urlPart(parsed.get(), CURLUPART_HOST);
  if (host.empty()) return invalid("invalid url");
  const std::string scheme = toLowerAscii(urlPart(parsed.get(), CURLUPART_SCHEME));
  if (scheme == "https") return okResult();
  if (scheme == "http" && isLoopbackHost(host)) return okResult();
  return invalid("url must be https");
}

Result<void> verifyManifest(const OtaManifest& manifest, std::string_view publicKeyHex) {
  // Cheap checks come first. After the versions and the address, the decoded sizes must be 32
  // bytes for the SHA-256 digest, 64 for the signature and 32 for the key. Only then is the key
  // built and the signature checked.
  if (!validVersion(manifest.version) || !validVersion(manifest.minNativeVersion)) {
    return invalid("invalid version");
  }
  VD_TRY_VOID(checkDownloadURL(manifest.url));
  auto digest = decodeHex(normalisedSha256(manifest.sha256));
  if (!digest || digest->size() != 32) return invalid("invalid sha256");
  auto signature = decodeBase64(trimSpace(manifest.signature));
  if (!signature || signature->size() != 64) return invalid("invalid signature");
  auto key = decodeHex(publicKeyHex);
  if (!key || key->size() != 32) return invalid("bad public key");

  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()));
  if (!pkey) return invalid("bad public key");
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  const std::string payload = manifestPayload(manifest);
  // Ed25519 in its plain form: no digest is named, and the message goes in whole.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
      EVP_DigestVerify(ctx.get(), signature->data(), signature->size(),
                       reinterpret_cast<const unsigned char*>(payload.data()), payload.size()) != 1) {
    return invalid("signature rejected");
  }
  return okResult();
}

Result<OtaManifest> fetchManifest(const std::string& url, std::string_view publicKeyHex,
                                  const std::atomic<bool>* cancel) {
  std::string body;
  // Each chunk is appended up to the room left under kMaxManifest; the callback returns false once
  // a chunk does not fit whole.
  auto status = httpGet(url, std::chrono::seconds(30), cancel, [&body](const char* data, std::size_t size) {
    const std::size_t room = kMaxManifest - body.size();
    body.append(data, std::min(size, room));
    return size <= room;
  });
  if (!status.ok()) return status.takeError();
  // Transport errors pass through unchanged; any status other than 200, such as 404, becomes the
  // error "http 404".
  if (*status != 200) return Error::make("http", "http " + std::to_string(*status));
  auto manifest = VD_TRY(parseManifest(body));
  VD_TRY_VOID(verifyManifest(manifest, publicKeyHex));
  return manifest;
}

}  // namespace vd::ota
