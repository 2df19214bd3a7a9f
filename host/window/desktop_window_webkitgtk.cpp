#include "host/window/desktop_window.h"

#include "host/app/log.h"
#include "host/assets/bridge_scripts.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <future>
#include <string_view>

namespace vd::host {
namespace {

constexpr const char* kScheme = "verdalis-app";
constexpr std::string_view kPageOrigin = "verdalis-app://app/";
constexpr const char* kMessageHandler = "verdalis";
constexpr std::string_view kWindowIconPath = "/icons/icon-512.png";  // 512 x 512

bool isOwnPage(const char* uri) { return uri && std::string_view(uri).starts_with(kPageOrigin); }

// Runs fn on the GTK main loop; safe from any thread.
void onMainLoop(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Lives on the GTK thread; window and view are cleared when GTK destroys them, so work queued
// for the loop from other threads never touches a destroyed widget.
struct WindowState {
  App* app = nullptr;
  bridge::Dispatcher* dispatcher = nullptr;
  std::shared_ptr<const AssetProvider> assets;
  ota::PageMiddleware middleware;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<Shell> shell;
  bool logBridge = false;
};

class WindowShell final : public Shell {
 public:
  WindowShell(WindowState& state, const DesktopActions& actions) : state_(state), actions_(actions) {}
  void raise() override {
    onMainLoop([&state = state_] {
      if (!state.window) return;
      gtk_window_deiconify(state.window);
      gtk_window_present(state.window);
    });
  }
  void reload() override {
    onMainLoop([&state = state_] {
      if (state.view) webkit_web_view_reload(state.view);
    });
  }
  Result<void> openInBrowser(const std::string& url) override { return DesktopActions::openInBrowser(url); }
  Result<void> openNoteWindow(const std::string& noteId, const std::string& workspaceId) override {
    return actions_.openNoteWindow(noteId, workspaceId);
  }
  Result<std::string> chooseFolder(const std::string& title) override {
    return runDialog(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, "");
  }
  Result<std::string> chooseSaveFile(const std::string& title, const std::string& defaultName) override {
    return runDialog(GTK_FILE_CHOOSER_ACTION_SAVE, title, defaultName);
  }

 private:
  // A modal chooser over the window; "" when cancelled. GTK wants it on its own thread: a call
  // from there (the page's bridge calls) runs it at once, any other waits for it.
  Result<std::string> runDialog(GtkFileChooserAction action, const std::string& title, const std::string& name) {
    const auto show = [this, action, title, name]() -> std::string {
      const bool saving = action == GTK_FILE_CHOOSER_ACTION_SAVE;
      GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), state_.window, action, "_Cancel",
                                                      GTK_RESPONSE_CANCEL, saving ? "_Save" : "_Select",
                                                      GTK_RESPONSE_ACCEPT, nullptr);
      if (saving) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), name.c_str());
      std::string chosen;
      if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
          chosen = file;
          g_free(file);
        }
      }
      gtk_widget_destroy(dialog);
      return chosen;
    };
    if (g_main_context_is_owner(g_main_context_default())) return show();
    auto answer = std::make_shared<std::promise<std::string>>();
    std::future<std::string> chosen = answer->get_future();
    onMainLoop([show, answer] { answer->set_value(show()); });
    return chosen.get();
  }

  WindowState& state_;
  const DesktopActions& actions_;
};

// Answers with bytes (taken over) and the page's usual headers, which win over `extra`.
void finishWithBytes(WebKitURISchemeRequest* request, GBytes* bytes, guint status, const std::string& contentType,
                     const ota::HeaderList& extra, const char* cacheControl) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  // WebKit takes this as the bare MIME type: with parameters left on it ("text/css; charset=utf-8")
  // no type matches, and under nosniff the stylesheet is dropped. The full value goes in the header.
  const std::string mimeType = contentType.substr(0, contentType.find(';'));
  webkit_uri_scheme_response_set_content_type(response, mimeType.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : extra) soup_message_headers_replace(headers, name.c_str(), value.c_str());
  soup_message_headers_replace(headers, "Content-Type", contentType.c_str());
  soup_message_headers_replace(headers, "Cache-Control", cacheControl);
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  if (contentType.starts_with("text/html")) {
    soup_message_headers_replace(headers, "Content-Security-Policy", contentSecurityPolicy().c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Answers from the middleware (a downloaded update bundle), with the status and headers it chose.
bool serveFromMiddleware(WebKitURISchemeRequest* request, const WindowState& state, std::string_view path) {
  // The host's own scripts (the bridge glue) always come from the host.
  if (!state.middleware || path.starts_with("/__verdalis/")) return false;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  ota::HttpRequest page{method ? method : "GET", std::string(path), {}};
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&it, &name, &value)) page.headers.emplace_back(name, value);
  }
  auto answer = state.middleware(page);
  if (!answer) return false;
  auto* body = new std::string(std::move(answer->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  finishWithBytes(request, bytes, static_cast<guint>(answer->status),
                  answer->header("Content-Type").value_or("application/octet-stream"), answer->headers, "no-cache");
  return true;
}

// The application icon is one of the page's files, so the window and the page show the same image.
void setWindowIcon(GtkWindow* window, const AssetProvider& assets) {
  const auto icon = assets.find(kWindowIconPath);
  if (!icon) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon->bytes.data()),
                                               icon->bytes.size(), nullptr);
  const bool read = gdk_pixbuf_loader_close(loader, nullptr) && written;  // closed either way
  if (GdkPixbuf* pixbuf = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) gtk_window_set_icon(window, pixbuf);
  g_object_unref(loader);
}

void serveAsset(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (serveFromMiddleware(request, *state, path ? path : "")) return;
  const auto normalised = normaliseAssetPath(path ? path : "");
  const auto asset = normalised ? state->assets->find(*normalised) : std::nullopt;
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes stay where they are; an owned answer is kept alive by the GBytes.
  auto* keep = new Asset(*asset);
  GBytes* bytes = g_bytes_new_with_free_func(keep->bytes.data(), keep->bytes.size(),
                                             [](gpointer p) { delete static_cast<Asset*>(p); }, keep);
  finishWithBytes(request, bytes, 200, asset->contentType, {}, asset->cacheable ? "no-cache" : "no-store");
}

// A call from the page: the message is the JSON text {"op": name, "args": [...]}; the reply is
// the JSON text {"ok": true, "result": R} or {"ok": false, "error": {code, message}}.
gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                         gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  // Only our own page may call the host, whatever a frame or a navigation tried.
  if (!isOwnPage(webkit_web_view_get_uri(state->view)) || !jsc_value_is_string(message)) {
    webkit_script_message_reply_return_error_message(reply, "refused");
    return TRUE;
  }
  char* text = jsc_value_to_string(message);
  const json request = json::parse(text, nullptr, false);
  g_free(text);
  if (!request.is_object() || !request.contains("op") || !request["op"].is_string() ||
      (request.contains("args") && !request["args"].is_array())) {
    webkit_script_message_reply_return_error_message(reply, "expected {\"op\": string, \"args\": array}");
    return TRUE;
  }
  const std::string op = request["op"].get<std::string>();
  if (state->logBridge) logInfo("bridge: " + op);
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  webkit_script_message_reply_ref(reply);
  state->dispatcher->call(op, request.contains("args") ? request["args"] : json::array(),
                          [reply, context](Result<json> result) {
                            json envelope = result.ok() ? json{{"ok", true}, {"result", result.value()}}
                                                        : json{{"ok", false}, {"error", result.error().toJson()}};
                            onMainLoop([reply, context, text = envelope.dump(-1, ' ', false,
                                                                             json::error_handler_t::replace)] {
                              JSCValue* value = jsc_value_new_string(context, text.c_str());
                              webkit_script_message_reply_return_value(reply, value);
                              g_object_unref(value);
                              webkit_script_message_reply_unref(reply);
                              g_object_unref(context);
                            });
                          });
  return TRUE;
}

// The window shows only our own pages; a link the user follows to the outside opens in the
// browser instead, and nothing opens new windows.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && isOwnPage(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (uri && webkit_navigation_action_is_user_gesture(action)) {
    if (auto opened = state->app->openInBrowser(uri); !opened.ok()) {
      logWarning("not opening a link: " + opened.error().message);
    }
  }
  return TRUE;
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  if (event == WEBKIT_LOAD_FINISHED) {
    state->app->domReady(*state->shell);
    logInfo("page loaded");
  }
}

void deliverEvent(WindowState* state, const std::string& name, const json& payload) {
  // The payload goes in as JSON text parsed by the page, never as code.
  const std::string message = json{{"name", name}, {"payload", payload}}.dump(-1, ' ', false,
                                                                            json::error_handler_t::replace);
  const std::string script = "window.__verdalisReceive && window.__verdalisReceive(" + json(message).dump() + ")";
  webkit_web_view_evaluate_javascript(state->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

int runDesktopWindow(DesktopWindowConfig config, App& app, bridge::Dispatcher& dispatcher) {
  g_set_prgname("verdalis");
  g_set_application_name("Verdalis");
  if (!gtk_init_check(nullptr, nullptr)) {
    logWarning("cannot open a window: no display (try `verdalis serve`)");
    return 1;
  }
  WindowState state;
  state.app = &app;
  state.dispatcher = &dispatcher;
  state.assets = config.assets;
  state.middleware = config.middleware;
  const char* logBridge = std::getenv("VERDALIS_LOG_BRIDGE");
  state.logBridge = logBridge && *logBridge && std::string_view(logBridge) != "0";

  const WindowOptions& o = config.options;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), o.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), o.width, o.height);
  gtk_widget_set_size_request(window, o.minWidth, o.minHeight);
  setWindowIcon(GTK_WINDOW(window), *config.assets);

  // Website data lives in memory only: everything persistent belongs to the core.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, kScheme, serveAsset, &state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::verdalis", G_CALLBACK(onScriptMessage), &state);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);

  state.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(state.view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // With bridge logging on, the page's console goes to standard output too.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, state.logBridge);
  const GdkRGBA background{o.background[0] / 255.0, o.background[1] / 255.0, o.background[2] / 255.0,
                           o.background[3] / 255.0};
  webkit_web_view_set_background_color(state.view, &background);
  g_signal_connect(state.view, "decide-policy", G_CALLBACK(onDecidePolicy), &state);
  g_signal_connect(state.view, "load-changed", G_CALLBACK(onLoadChanged), &state);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(state.view));
  state.window = GTK_WINDOW(window);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* s = static_cast<WindowState*>(data);
                     s->window = nullptr;
                     s->view = nullptr;
                     gtk_main_quit();
                   }),
                   &state);
  auto quit = [](gpointer data) -> gboolean {
    auto* s = static_cast<WindowState*>(data);
    if (s->window) gtk_window_close(s->window);
    return G_SOURCE_CONTINUE;
  };
  const guint onInterrupt = g_unix_signal_add(SIGINT, quit, &state);
  const guint onTerminate = g_unix_signal_add(SIGTERM, quit, &state);

  const int subscription = dispatcher.subscribe([&state](const std::string& name, const json& payload) {
    onMainLoop([&state, name, payload] {
      if (state.view) deliverEvent(&state, name, payload);
    });
  });

  state.shell = std::make_unique<WindowShell>(state, config.actions);
  gtk_widget_show_all(window);
  app.startup(*state.shell);
  webkit_web_view_load_uri(state.view, "verdalis-app://app/");
  if (config.onShown) config.onShown();

  gtk_main();

  dispatcher.unsubscribe(subscription);
  g_source_remove(onInterrupt);
  g_source_remove(onTerminate);
  app.shutdown();
  // Work queued for the loop before it stopped runs now, while the state still exists.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  g_object_unref(content);
  g_object_unref(context);
  return 0;
}

}  // namespace vd::host
