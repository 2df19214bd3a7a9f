/*
 * Connects host features to the bridge dispatcher: the note window's identity, auth callbacks from
 * a local listener or from deep-link launch arguments, opening links in the browser, and update
 * events. startup and domReady store the Shell pointer atomically. Until then, actions that need
 * it fail with "app not ready" and auth payloads are dropped. registerOperations exposes these as
 * synchronous named operations taking positional arguments.
 */
#include "host/app/app.h"

#include "core/util/uuid.h"
#include "host/app/launch_args.h"
#include "host/app/log.h"
#include "host/app/url.h"
#include "host/ota/manager.h"

namespace vd::host {
namespace {

Error hostError(const std::string& text) { return Error::make("host", text); }

}  // namespace

App::App(bridge::Dispatcher& dispatcher, std::vector<std::string> launchArgs, ota::OtaMgr* updates)
    : dispatcher_(dispatcher), launchArgs_(std::move(launchArgs)), updates_(updates) {
  // Note arguments on the command line set the note window at once; startup reads them again only
  // when both ids are still empty.
  const NoteArgs note = parseNoteArgs(launchArgs_);
  if (!note.noteId.empty()) setNoteWindow(note.noteId, note.workspaceId);
}

App::~App() { shutdown(); }

void App::startup(Shell& shell) {
  // Stored first so that auth callbacks from the launch arguments, handled a few lines below, find
  // the shell and are emitted rather than dropped.
  ctx_.store(&shell);
  {
    std::lock_guard lock(noteMu_);
    if (noteID_.empty() && workspaceID_.empty()) {
      const NoteArgs note = parseNoteArgs(launchArgs_);
      noteID_ = note.noteId;
      workspaceID_ = note.workspaceId;
    }
  }
  if (auto started = startAuthListener(); !started.ok()) {
    logWarning("auth listener: " + started.error().message);
  }
  handleLaunchArgs(launchArgs_);
  if (updates_) {
    // The update manager gets three callbacks: log lines, events forwarded to the dispatcher, and
    // a reload of the shell passed to startup.
    updates_->start({[](const std::string& line) { logInfo(line); },
                     [this](const std::string& event, const json& argument) { dispatcher_.emit(event, argument); },
                     [&shell] { shell.reload(); }});
  }
}

void App::domReady(Shell& shell) { ctx_.store(&shell); }

void App::shutdown() {
  if (updates_) updates_->shutdown();
  // The listener is moved out under the lock and stopped after it is released, so mu_ is not held
  // during the graceful stop.
  std::unique_ptr<AuthListener> server;
  {
    std::lock_guard lock(mu_);
    server = std::move(server_);
  }
  if (server) server->shutdown(kGracefulStop);
}

void App::onSecondInstance(const std::vector<std::string>& args) {
  if (Shell* shell = ctx_.load()) shell->raise();
  handleLaunchArgs(args);
}

Result<void> App::openNoteWindow(const std::string& noteId, const std::string& workspaceId) {
  if (!isUuid(noteId)) return hostError("bad note id");
  // Both ids must be UUIDs, but the workspace may be empty.
  if (!workspaceId.empty() && !isUuid(workspaceId)) return hostError("bad workspace id");
  Shell* shell = ctx_.load();
  if (!shell) return hostError("app not ready");
  return shell->openNoteWindow(noteId, workspaceId);
}

json App::noteWindowInfo() const {
  std::lock_guard lock(noteMu_);
  if (noteID_.empty()) return json::object();
  return json{{"note", noteID_}, {"workspace", workspaceID_}};
}

void App::setNoteWindow(const std::string& noteId, const std::string& workspaceId) {
  std::lock_guard lock(noteMu_);
  noteID_ = noteId;
  workspaceID_ = workspaceId;
}

Result<void> App::openInBrowser(const std::string& url) {
  const Url parsed = VD_TRY(parseUrl(url));
  if (parsed.scheme != "https" && parsed.scheme != "http" && parsed.scheme != "mailto") {
    return hostError("unsupported url scheme");
  }
  Shell* shell = ctx_.load();
  if (!shell) return hostError("app not ready");
  return shell->openInBrowser(url);
}

Result<std::string> App::startAuthListener() {
  std::lock_guard lock(mu_);
  // The listener starts only once; later calls just return the redirect URL.
  if (!server_) {
    auto started = vd::host::startAuthListener([this](const json& payload) { emitAuth(payload); });
    if (!started.ok()) return started.takeError();
    server_ = std::move(started).value();
  }
  return std::string(kAuthRedirectURL);
}

std::string App::platform() {
#ifdef _WIN32
  return "windows";
#else
  return "linux";
#endif
}

void App::handleLaunchArgs(const std::vector<std::string>& args) {
  for (const auto& link : deepLinkArgs(args)) emitCallbackFromURL(link);
}

void App::emitCallbackFromURL(const std::string& url) {
  auto parsed = parseUrl(url);
  if (!parsed.ok()) return;
  const std::string& scheme = parsed->scheme;
  // Links that do not parse, or that use any other scheme, are ignored without a message.
  if (scheme != "verdalis" && scheme != "http" && scheme != "https") return;
  emitAuth(authFromQuery(parsed->query));
}

void App::emitAuth(const json& payload) {
  Shell* shell = ctx_.load();
  if (!shell) return;
  dispatcher_.emit("auth-callback", payload);
  shell->raise();
}

void App::registerOperations() {
  auto& d = dispatcher_;
  d.addSync("AuthRedirectURL", [](const json&) -> Result<json> { return json(kAuthRedirectURL); });
  d.addSync("StartAuthListener", [this](const json&) -> Result<json> { return json(VD_TRY(startAuthListener())); });
  d.addSync("OpenInBrowser", [this](const json& args) -> Result<json> {
    const std::string url = VD_TRY(bridge::stringArg(args, 0, "url"));
    VD_TRY_VOID(openInBrowser(url));
    return json();
  });
  d.addSync("OpenNoteWindow", [this](const json& args) -> Result<json> {
    const std::string note = VD_TRY(bridge::stringArg(args, 0, "note"));
    const std::string workspace = VD_TRY(bridge::stringArg(args, 1, "workspace"));
    VD_TRY_VOID(openNoteWindow(note, workspace));
    return json();
  });
  d.addSync("NoteWindowInfo", [this](const json&) -> Result<json> { return noteWindowInfo(); });
  d.addSync("SetNoteWindow", [this](const json& args) -> Result<json> {
    // Unlike OpenNoteWindow, these ids are stored without the UUID check.
    setNoteWindow(VD_TRY(bridge::stringArg(args, 0, "note")), VD_TRY(bridge::stringArg(args, 1, "workspace")));
    return json();
  });
  d.addSync("Platform", [](const json&) -> Result<json> { return json(platform()); });
}

}  // namespace vd::host
