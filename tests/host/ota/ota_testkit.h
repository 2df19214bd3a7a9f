#pragma once
// What the update tests share: a loopback HTTP server that serves files and counts requests,
// Ed25519 signing keys, bundle archives built with libzip, and signed manifests.
#include "host/ota/manifest.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vd::ota::test {

// An HTTP/1.1 server on 127.0.0.1 with a free port; one connection at a time, each closed
// after its answer.
class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string url(const std::string& path) const;
  void serveText(const std::string& path, std::string body, int status = 200);
  // Streams the file from disk at each request (large archives stay out of memory).
  void serveFile(const std::string& path, std::filesystem::path file);
  int hits(const std::string& path) const;

 private:
  struct Route {
    int status = 200;
    std::string body;
    std::filesystem::path file;
  };
  void run();
  void answer(int client);

  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::map<std::string, Route> routes_;
  std::map<std::string, int> hits_;
  std::thread thread_;
};

class SigningKey {
 public:
  SigningKey();  // a fresh Ed25519 key pair
  explicit SigningKey(const std::filesystem::path& pem);  // a private key in PEM form
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;
  std::string publicHex() const;
  // Standard base64 of the Ed25519 signature over message.
  std::string sign(const std::string& message) const;
  // Writes the private key as PKCS#8 PEM (what the bundle tool reads).
  void writePem(const std::filesystem::path& file) const;

 private:
  void* key_;  // EVP_PKEY
};

struct ZipEntry {
  std::string name;
  std::string content;
  bool directory = false;
};
// store: keep the entries uncompressed, so the archive's size follows their sizes.
void writeZip(const std::filesystem::path& file, const std::vector<ZipEntry>& entries, bool store = false);
// A plain bundle: index.html and one script, with the given marker in both.
std::vector<ZipEntry> bundleEntries(const std::string& marker);

std::string sha256File(const std::filesystem::path& file);
std::string readFile(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, const std::string& content);

// A manifest for version signed with key; sha256 and url describe the archive.
OtaManifest signedManifest(const SigningKey& key, const std::string& version, const std::string& url,
                           const std::string& sha256, std::int64_t builtAt, const std::string& minNative = "0.1.0");

// Everything in folder, as relative paths, sorted (folders end in "/").
std::vector<std::string> listTree(const std::filesystem::path& folder);

}  // namespace vd::ota::test
