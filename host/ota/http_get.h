#pragma once
// One HTTP GET for the update manager, streamed to a sink so no body is ever held whole.
#include "core/util/result.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

namespace vd::ota {

// Receives the body in chunks; returning false ends the transfer early, which is not an error.
using BodySink = std::function<bool(const char* data, std::size_t size)>;

// GETs url within timeout for the whole exchange, following redirects over http(s). The sink
// sees the body only when the final status is 200. The result is that status; transport
// failures and a set cancel flag are errors.
Result<long> httpGet(const std::string& url, std::chrono::milliseconds timeout,
                     const std::atomic<bool>* cancel, const BodySink& sink);

}  // namespace vd::ota
