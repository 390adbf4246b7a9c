#include "desktop/web_view_linux.h"

#include <unistd.h>

#include <system_error>

namespace monitor {

namespace {

// The page background (#030711), also shown before the first paint.
constexpr GdkRGBA pageBackground{3 / 255.0, 7 / 255.0, 17 / 255.0, 1.0};

bool merelyInterrupted(const GError* error) {
  // A navigation replaced by another, or one the view itself stopped, is no failure.
  return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
         g_error_matches(error, WEBKIT_POLICY_ERROR,
                         WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
}

void scriptDone(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  // Host scripts are one-way calls whose page functions may be absent: an exception or a value
  // that cannot be carried back is not the engine failing.
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
}

}  // namespace

bool gpuRenderNode(const std::filesystem::path& dri) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dri, ec)) {
    if (e.path().filename().string().starts_with("renderD") &&
        access(e.path().c_str(), R_OK | W_OK) == 0)
      return true;
  }
  return false;
}

webView::webView(webViewSetup setup) : setup_(std::move(setup)) {
  auto data = setup_.dataFolder.string();
  auto cache = (setup_.dataFolder / "Cache").string();
  data_ = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                          "base-cache-directory", cache.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data_);
  // One page, no navigation history worth caching.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  content_ = webkit_user_content_manager_new();
  // WebKit names every GL renderer "Apple GPU", so the page cannot tell a processor-run one from
  // a real GPU; without a render node it is told, and draws what such a renderer can afford.
  const bool gpu = gpuRenderNode();
  std::vector<std::string> scripts;
  if (!gpu) scripts.emplace_back("window.monitorSoftwareGL = true;");
  scripts.insert(scripts.end(), setup_.startScripts.begin(), setup_.startScripts.end());
  for (const auto& text : scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
  }
  std::string signal = "script-message-received::" + setup_.handlerName;
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(onScriptMessage), this);
  webkit_user_content_manager_register_script_message_handler(content_, setup_.handlerName.c_str());

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // Without a GPU the compositor's GL runs on the processor too, and composited frames cost
  // about twice what drawing them directly does (WebGL still works either way).
  if (!gpu)
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                       "user-content-manager", content_, "settings", settings,
                                       nullptr));
  g_object_unref(settings);
  // The window owns the widget once added; this reference keeps the view for our own calls.
  g_object_ref_sink(view_);
  webkit_web_view_set_background_color(view_, &pageBackground);
  // Dropped files would replace the page; nothing is dropped onto the dashboard.
  gtk_drag_dest_unset(GTK_WIDGET(view_));

  g_signal_connect(view_, "permission-request", G_CALLBACK(onPermission), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(onContextMenu), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onTerminated), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), this);
}

webView::~webView() {
  g_signal_handlers_disconnect_by_data(content_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  webkit_user_content_manager_unregister_script_message_handler(content_,
                                                                setup_.handlerName.c_str());
  g_object_unref(view_);
  g_object_unref(content_);
  g_object_unref(context_);
  g_object_unref(data_);
}

void webView::navigate() {
  webkit_web_view_load_uri(view_, setup_.pageURL.c_str());
}

void webView::run(const std::string& script) {
  if (closing_) return;
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, scriptDone, nullptr);
}

void webView::focus() {
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void webView::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                              gpointer self) {
  auto* v = static_cast<webView*>(self);
  if (!fromPage(webkit_web_view_get_uri(v->view_), v->setup_.pageURL)) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value) || !v->setup_.onMessage) return;
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // The UTF-8 text without its terminating zero.
  if (size > 0 && data[size - 1] == '\0') --size;
  v->setup_.onMessage(std::string_view(data ? data : "", size));
  g_bytes_unref(bytes);
}

gboolean webView::onPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

gboolean webView::onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                gpointer) {
  return TRUE;  // no default menu
}

void webView::onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                           gpointer self) {
  auto* v = static_cast<webView*>(self);
  // Ended on our own request while closing: nothing failed.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || v->closing_) return;
  if (v->setup_.onError)
    v->setup_.onError(reason == WEBKIT_WEB_PROCESS_CRASHED ? "web process crashed"
                                                           : "web process exceeded its memory");
}

gboolean webView::onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                               gpointer self) {
  auto* v = static_cast<webView*>(self);
  if (merelyInterrupted(error) || v->closing_) return FALSE;
  if (v->setup_.onError)
    v->setup_.onError(std::string("navigation to ") + (uri ? uri : "") +
                      " failed: " + (error ? error->message : ""));
  return TRUE;  // no error page: the host reports it
}

}  // namespace monitor
