/*
 * Implements the shared test helpers: a loopback HTTP server whose background thread accepts one
 * connection at a time and answers from a route table, an Ed25519 key wrapper over OpenSSL, zip
 * writing through libzip, and small file, hash and manifest helpers. The test thread writes routes
 * through serveText and serveFile and reads counts through hits, while the server thread reads
 * routes and bumps counts in answer, so both sides take mu_. The constructor starts the server
 * thread only after the port is known. The destructor sets stop_ and joins the thread before
 * closing the listening socket.
 */
#include "tests/host/ota/ota_testkit.h"

#include "host/ota/codec.h"
#include "host/ota/digest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vd::ota::test {
namespace fs = std::filesystem;
namespace {

// Loops because send may write only part of the buffer. MSG_NOSIGNAL makes a write to a peer that
// has closed return an error instead of raising SIGPIPE in the test process. Returns false on any
// error or zero-byte send, leaving the rest unsent.
bool sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Recovers the EVP_PKEY held in the untyped key_ field.
EVP_PKEY* pkey(void* key) { return static_cast<EVP_PKEY*>(key); }

}  // namespace

LoopbackServer::LoopbackServer() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, and getsockname below reads back which one it chose.
  addr.sin_port = 0;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 16) != 0) {
    throw std::runtime_error("loopback server cannot listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The thread starts last, so run only ever sees a listening socket and a set port_.
  thread_ = std::thread([this] { run(); });
}

LoopbackServer::~LoopbackServer() {
  // run polls with a 50 ms timeout, so it sees stop_ within about that long and join returns.
  stop_ = true;
  thread_.join();
  ::close(listenFd_);
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackServer::serveText(const std::string& path, std::string body, int status) {
  std::lock_guard lock(mu_);
  // Replaces any earlier route for the same path. An empty file field marks a text route.
  routes_[path] = Route{status, std::move(body), {}};
}

void LoopbackServer::serveFile(const std::string& path, fs::path file) {
  std::lock_guard lock(mu_);
  routes_[path] = Route{200, {}, std::move(file)};
}

// Counts every request for a path, including 404s for paths with no route. The query string is
// stripped before counting.
int LoopbackServer::hits(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

void LoopbackServer::run() {
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    // Polling with a short timeout, rather than blocking in accept, is what lets the loop check
    // stop_ regularly.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Each client is answered and closed before the next accept, so requests are served strictly
    // one at a time.
    answer(client);
    ::close(client);
  }
}

void LoopbackServer::answer(int client) {
  std::string request;
  char buffer[4096];
  // Reads until the blank line that ends the headers, stopping at 64 KiB, and ignores any request
  // body. Each wait lasts up to 5 s, and a timeout or closed peer drops the connection without an
  // answer.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    pollfd p{client, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return;
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  // Parses only the request line. For example, "GET /a.zip?x=1 HTTP/1.1" gives the target
  // /a.zip?x=1 and the path /a.zip.
  std::istringstream line(request.substr(0, request.find("\r\n")));
  std::string method;
  std::string target;
  line >> method >> target;
  const std::string path = target.substr(0, target.find('?'));

  // Paths with no route answer 404 with this body.
  Route route{404, "not found", {}};
  {
    std::lock_guard lock(mu_);
    // The route is copied while the lock is held, so the reply is built without the lock and a
    // concurrent serveText cannot change it mid-answer.
    ++hits_[path];
    if (auto it = routes_.find(path); it != routes_.end()) route = it->second;
  }
  std::uintmax_t length = route.body.size();
  std::ifstream file;
  if (!route.file.empty()) {
    file.open(route.file, std::ios::binary);
    // The length is read from the file on disk at each request, so replacing the file between
    // requests changes what is served.
    length = fs::file_size(route.file);
  }
  // The reason phrase is a fixed placeholder. Connection: close matches closing the socket after
  // each answer.
  const std::string head = "HTTP/1.1 " + std::to_string(route.status) + " X\r\nContent-Length: " +
                           std::to_string(length) + "\r\nConnection: close\r\n\r\n";
  if (!sendAll(client, head.data(), head.size())) return;
  if (route.file.empty()) {
    sendAll(client, route.body.data(), route.body.size());
    return;
  }
  // Each read fills a 256 KiB chunk. The last, short read still reports its bytes through gcount
  // before the stream's end-of-file state stops the loop.
  std::vector<char> chunk(256 * 1024);
  while (file) {
    file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (file.gcount() <= 0) break;
    if (!sendAll(client, chunk.data(), static_cast<std::size_t>(file.gcount()))) return;
  }
}

SigningKey::SigningKey() {
  EVP_PKEY* key = nullptr;
  // Generates a fresh Ed25519 key pair through the EVP keygen API.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1) {
    throw std::runtime_error("cannot make an Ed25519 key");
  }
  EVP_PKEY_CTX_free(ctx);
  key_ = key;
}

SigningKey::SigningKey(const fs::path& pem) {
  BIO* bio = BIO_new_file(pem.c_str(), "r");
  // A file that cannot be opened or a key that cannot be parsed leaves key_ null, and the
  // constructor then throws.
  key_ = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  if (!key_) throw std::runtime_error("cannot read " + pem.string());
}

SigningKey::~SigningKey() { EVP_PKEY_free(pkey(key_)); }

std::string SigningKey::publicHex() const {
  // Ed25519 public keys are 32 bytes, so the raw key fills this buffer exactly.
  unsigned char raw[32];
  std::size_t len = sizeof raw;
  EVP_PKEY_get_raw_public_key(pkey(key_), raw, &len);
  return encodeHex(raw, len);
}

std::string SigningKey::sign(const std::string& message) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 signatures are 64 bytes. Ed25519 signs the message itself, so the digest argument is
  // null and the one-shot EVP_DigestSign is used.
  unsigned char sig[64];
  std::size_t len = sizeof sig;
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey(key_));
  EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  EVP_MD_CTX_free(ctx);
  return encodeBase64(sig, len);
}

void SigningKey::writePem(const fs::path& file) const {
  BIO* bio = BIO_new_file(file.c_str(), "w");
  // Written without a cipher or passphrase, so a reader needs no password.
  PEM_write_bio_PrivateKey(bio, pkey(key_), nullptr, nullptr, 0, nullptr, nullptr);
  BIO_free(bio);
}

void writeZip(const fs::path& file, const std::vector<ZipEntry>& entries, bool store) {
  int error = 0;
  // ZIP_TRUNCATE discards any archive already at this path, so each call starts from an empty
  // archive.
  zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("cannot create zip");
  for (const auto& e : entries) {
    // Directory entries carry no content and take no compression setting.
    if (e.directory) {
      zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    // zip_source_buffer keeps a pointer: the entries outlive zip_close below.
    zip_source_t* source = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
    const zip_int64_t index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      zip_discard(archive);
      throw std::runtime_error("cannot add " + e.name);
    }
    // Without store, libzip applies its default compression.
    if (store) zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("cannot write zip");
}

// The marker appears in both files, so a test can tell which bundle's files ended up on disk.
std::vector<ZipEntry> bundleEntries(const std::string& marker) {
  return {{"index.html", "<!doctype html><title>" + marker + "</title><script src=\"app.js\"></script>", false},
          {"assets/app.js", "console.log('" + marker + "');", false}};
}

// Unwraps the hex digest returned by sha256FileHex.
std::string sha256File(const fs::path& file) { return sha256FileHex(file).value(); }

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates missing parent folders first, so a test can write into a fresh tree in one call.
void writeFile(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

OtaManifest signedManifest(const SigningKey& key, const std::string& version, const std::string& url,
                           const std::string& sha256, std::int64_t builtAt, const std::string& minNative) {
  // The signature field starts empty, and the payload is built from this unsigned manifest, so the
  // signature covers the other fields.
  OtaManifest m{version, minNative, url, sha256, "", builtAt};
  m.signature = key.sign(manifestPayload(m));
  return m;
}

std::vector<std::string> listTree(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    std::string rel = e.path().lexically_relative(folder).string();
    if (e.is_directory()) rel += "/";
    out.push_back(rel);
  }
  // Sorting makes the list independent of directory iteration order, so tests can compare it with
  // a fixed vector.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vd::ota::test
