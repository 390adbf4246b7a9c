#pragma once
// The web view that shows the page: its own data folder, start scripts at document start, the
// page's messages taken only from the page's own address, and host scripts that stop for good
// once the window begins to close.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace monitor {

struct webViewSetup {
  std::filesystem::path dataFolder;  // the web engine's own files (settings folder + "WebView2")
  std::string pageURL;
  std::vector<std::string> startScripts;  // run at document start, in this order
  // The name under window.webkit.messageHandlers that the bridge script posts to.
  std::string handlerName;
  // A message the page posted while showing pageURL exactly.
  std::function<void(std::string_view)> onMessage;
  // The engine failed: its web process ended, or the page could not be loaded.
  std::function<void(const std::string& what)> onError;
};

// Whether a message arriving while the view shows shownURI comes from the page.
inline bool fromPage(const char* shownURI, std::string_view pageURL) {
  return shownURI && std::string_view(shownURI) == pageURL;
}

// Whether this user can open a GPU render node (dri holds them); false means software rendering.
bool gpuRenderNode(const std::filesystem::path& dri = "/dev/dri");

class webView {
 public:
  explicit webView(webViewSetup setup);
  ~webView();
  webView(const webView&) = delete;
  webView& operator=(const webView&) = delete;

  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  void navigate();
  // Runs a script in the page; nothing once closing began.
  void run(const std::string& script);
  // From now on no host script reaches the page.
  void beginClosing() { closing_ = true; }
  bool closing() const { return closing_; }
  void focus();

 private:
  static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                              gpointer self);
  static gboolean onPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer);
  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                gpointer);
  static void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                               gpointer self);

  webViewSetup setup_;
  WebKitWebsiteDataManager* data_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool closing_ = false;
};

}  // namespace monitor
