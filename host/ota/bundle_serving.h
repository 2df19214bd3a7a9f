#pragma once
// The serving rule in front of the built-in page files: a GET or HEAD for a file the active
// downloaded bundle holds is answered from the bundle; every other request goes on to the
// built-in files. Runs on the transports' threads; holds the manager's lock only to copy the
// root and the active version.
#include "host/ota/manager.h"
#include "host/ota/static_file.h"

#include <functional>
#include <optional>

namespace vd::ota {

// The content type for a file name, as the built-in files use; "" or
// "application/octet-stream" when the extension is unknown, and the first bytes decide.
using ContentTypeFor = std::function<std::string(std::string_view fileName)>;

// What a transport asks first for every page request; nothing means the built-in files answer.
using PageMiddleware = std::function<std::optional<HttpResponse>(const HttpRequest&)>;
// The serving rule over manager, which must outlive the middleware.
PageMiddleware bundleMiddleware(const OtaMgr& manager, ContentTypeFor contentTypeFor);

// The bundle's answer, or nothing when the built-in files must answer.
std::optional<HttpResponse> serveFromBundle(const OtaMgr& manager, const HttpRequest& request,
                                            const ContentTypeFor& contentTypeFor);

// The file of the bundle in folder `bundle` a URL path names, or nothing when it names none.
std::optional<std::filesystem::path> bundleFileFor(const std::filesystem::path& bundle, std::string_view urlPath);

}  // namespace vd::ota
