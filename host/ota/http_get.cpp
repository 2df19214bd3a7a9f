/*
 * Performs one libcurl GET per call. A Transfer record links the handle, the caller's sink and the
 * cancel flag to the write and progress callbacks. Those callbacks stop the transfer on a non-200
 * status, a refusing sink or a set flag.
 */
#include "host/ota/http_get.h"

#include "host/ota/build_settings.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace vd::ota {
namespace {

struct Transfer {
  CURL* handle = nullptr;
  const BodySink* sink = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  long status = 0;
  bool endedEarly = false;  // by the sink or by a status that has no body worth reading
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * count;
  // The status is read once, at the first body chunk, and cached in the record; 0 means it has not
  // been read yet.
  if (t->status == 0) curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &t->status);
  if (t->status != 200 || !(*t->sink)(data, len)) {
    t->endedEarly = true;
    return 0;  // tells libcurl to stop
  }
  return len;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // Returning non-zero aborts the transfer, which curl_easy_perform then reports as an error.
  return t->cancel != nullptr && t->cancel->load() ? 1 : 0;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

Result<long> httpGet(const std::string& url, std::chrono::milliseconds timeout,
                     const std::atomic<bool>* cancel, const BodySink& sink) {
  static std::once_flag once;
  // libcurl's global setup must run once before any handle is made; call_once also covers
  // concurrent first calls.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return Error::make("http", "cannot start an HTTP request");

  Transfer t;
  t.handle = curl.get();
  t.sink = &sink;
  t.cancel = cancel;
  char errorText[CURL_ERROR_SIZE] = {0};
  const std::string agent = "Verdalis/" + nativeVersion();
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  // Stops libcurl from using signals, which is needed when transfers run on several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  // Progress reporting is off by default; it must be on for onProgress, and so the cancel flag, to
  // be consulted.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  const CURLcode rc = curl_easy_perform(h);
  // Returning 0 from onBody surfaces as CURLE_WRITE_ERROR; that error is accepted when the early
  // end was intended.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.endedEarly)) {
    return Error::make("http", errorText[0] != '\0' ? errorText : curl_easy_strerror(rc));
  }
  // An empty body never calls onBody, so the status is fetched here.
  if (t.status == 0) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.status);
  return t.status;
}

}  // namespace vd::ota
