// Until the sign-in callback listener exists: no listener, no error. Sign-in callbacks still
// arrive as "verdalis:" deep links.
#include "host/app/auth_listener.h"

namespace vd::host {

Result<std::unique_ptr<AuthListener>> startAuthListener(std::function<void(const json&)>) {
  return std::unique_ptr<AuthListener>();
}

}  // namespace vd::host
