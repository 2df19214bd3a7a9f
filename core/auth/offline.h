#pragma once
// Whether a failed sign-in request means "no network" (start offline with what is saved) rather
// than "the backend said no" (the session is over).
#include "core/util/result.h"

namespace vd::auth {

// Matches the error's code, message and HTTP status (extra.status), joined by spaces, against
// fetch / network / Retryable / timeout / 429 / rate limit / 502 / 503 / 504, in any case.
bool looksLikeNetworkFailure(const Error& error);

}  // namespace vd::auth
