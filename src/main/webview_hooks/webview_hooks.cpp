/*
 * Turns on media capture in a web view and answers its permission requests. A hook shared by two
 * signal handlers carries the allowed host and the address of the last committed document: the
 * load handler writes that address, and the request handler reads it to decide. A request is
 * granted only when the committed and the current address are both on the allowed host and its
 * kind is a permitted one; everything else is denied.
 */
#include "src/main/webview_hooks/webview_hooks.h"

#include <weburl/url.h>

#include <memory>
#include <string_view>
#include <utility>

namespace korvo {
namespace {

// Holds a reference to a GObject for one scope.
class ScopedRef {
 public:
  // Null is accepted and then nothing is held or released.
  explicit ScopedRef(gpointer object) : object_(object ? g_object_ref(object) : nullptr) {}
  ScopedRef(const ScopedRef&) = delete;
  ScopedRef& operator=(const ScopedRef&) = delete;
  ~ScopedRef() {
    if (object_) g_object_unref(object_);
  }

 private:
  gpointer object_;
};

using SharedHook = std::shared_ptr<PermissionHook>;

// Connects `handler` with its own hold on the hook, dropped with the connection.
void connect_hook(WebKitWebView* webview, const char* signal, GCallback handler,
                  const SharedHook& hook) {
  g_signal_connect_data(
      webview, signal, handler, new SharedHook(hook),
      [](gpointer data, GClosure* /*closure*/) { delete static_cast<SharedHook*>(data); },
      GConnectFlags{});
}

void on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer data) {
  // At the commit the new document replaces the old one. Earlier load events would record an
  // address whose document is not yet shown.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(webview);
  (*static_cast<SharedHook*>(data))->committed_uri = uri ? uri : "";
}

gboolean on_request(WebKitWebView* webview, WebKitPermissionRequest* request, gpointer data) {
  return on_permission_request(webview, request, static_cast<SharedHook*>(data)->get());
}

}  // namespace

void enable_media_capture(WebKitWebView* webview) {
  if (!webview) return;
  // Keeps the web view alive until this function returns.
  ScopedRef hold(webview);
  WebKitSettings* settings = webkit_web_view_get_settings(webview);
  if (!settings) return;
  webkit_settings_set_enable_webrtc(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
}

// The recorded address starts empty and is filled by the first commit after the handlers are
// connected; until then requests are denied.
void install_permission_handler(std::optional<std::string> start_host, WebKitWebView* webview) {
  if (!webview) return;
  ScopedRef hold(webview);
  // Both connections share this one hook, which is freed when the later of them goes.
  auto hook = std::make_shared<PermissionHook>(PermissionHook{std::move(start_host), {}});
  connect_hook(webview, "load-changed", G_CALLBACK(on_load_changed), hook);
  connect_hook(webview, "permission-request", G_CALLBACK(on_request), hook);
}

gboolean on_permission_request(WebKitWebView* webview, WebKitPermissionRequest* request,
                               const PermissionHook* hook) {
  // An absent host becomes a null pointer, which is_on_start_host answers with false.
  const std::string* start_host = hook->start_host ? &*hook->start_host : nullptr;
  // The document that asks is the committed one; while a navigation is
  // pending, the current address is its target instead.
  const bool grant = is_on_start_host(hook->committed_uri.c_str(), start_host) &&
                     is_on_start_host(webkit_web_view_get_uri(webview), start_host) &&
                     is_grantable_permission(G_OBJECT_TYPE(request));
  // If a page on another host starts a navigation to the start host, the current address may
  // already match, but the committed one does not, and the request is denied.
  if (grant) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  // TRUE tells WebKit that the request has been dealt with, so no further handler runs.
  return TRUE;
}

bool is_on_start_host(const char* page_uri, const std::string* start_host) {
  if (!page_uri) return false;
  const auto url = weburl::Url::parse(std::string_view(page_uri));
  if (!url || !url->has_host()) return false;
  // Compares whole host names: with "example.org" as the start host, "a.example.org" does not
  // pass.
  return start_host && url->hostname() == *start_host;
}

// Covers location and camera or microphone requests, subtypes included; other kinds, such as
// notifications, give false.
bool is_grantable_permission(GType request_type) {
  return g_type_is_a(request_type, webkit_geolocation_permission_request_get_type()) ||
         g_type_is_a(request_type, webkit_user_media_permission_request_get_type());
}

}  // namespace korvo
