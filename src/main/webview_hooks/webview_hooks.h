// Hooks run on the main window's WebKitGTK webview right after it is created:
// WebRTC and media streams on, and a permission hook that grants location
// and camera/microphone only to a committed page on the start host. Main
// thread only.
#pragma once

#include <glib-object.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace korvo {

// Turns on WebRTC and media streams in the webview's settings.
void enable_media_capture(WebKitWebView* webview);

// What the permission hook knows of its webview.
struct PermissionHook {
  // The host of the start address as the URL parser writes it; nothing when
  // there is none, which denies every request.
  std::optional<std::string> start_host;
  // The address of the document the webview last committed to; empty until
  // the first one commits.
  std::string committed_uri;
};

// Answers the webview's "permission-request" signal with
// on_permission_request, and follows its committed loads, with a hook of its
// own holding the start host.
void install_permission_handler(std::optional<std::string> start_host, WebKitWebView* webview);

// Allows a grantable request only while both the committed document and the
// webview's current address are on the start host; denies it otherwise.
// Answers the request once and returns TRUE.
gboolean on_permission_request(WebKitWebView* webview, WebKitPermissionRequest* request,
                               const PermissionHook* hook);

// Whether a page address (null for none) is on the start host: its host, as
// the URL parser writes it, equals `start_host` byte for byte.
bool is_on_start_host(const char* page_uri, const std::string* start_host);

// Whether a permission request of this type may be granted: geolocation and
// user media (camera, microphone and other capture devices).
bool is_grantable_permission(GType request_type);

}  // namespace korvo
