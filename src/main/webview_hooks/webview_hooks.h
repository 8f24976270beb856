// Hooks run on the main window's WebKitGTK webview right after it is created:
// WebRTC and media streams on, and a permission hook that grants location
// and camera/microphone only while the page is on the start host. Main
// thread only.
#pragma once

#include <glib-object.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace korvo {

// Turns on WebRTC and media streams in the webview's settings.
void enable_media_capture(WebKitWebView* webview);

// Answers the webview's "permission-request" signal with
// on_permission_request, holding its own copy of the start host (the host
// of the start address as the URL parser writes it; nothing when there is
// none, which denies every request).
void install_permission_handler(std::optional<std::string> start_host, WebKitWebView* webview);

// The "permission-request" handler; `start_host` is a const std::string*, or
// null for no start host. Allows or denies the request once and returns TRUE.
gboolean on_permission_request(WebKitWebView* webview, WebKitPermissionRequest* request,
                               gpointer start_host);

// Whether a page address (null for none) is on the start host: its host, as
// the URL parser writes it, equals `start_host` byte for byte.
bool is_on_start_host(const char* page_uri, const std::string* start_host);

// Whether a permission request of this type may be granted: geolocation and
// user media (camera, microphone and other capture devices).
bool is_grantable_permission(GType request_type);

}  // namespace korvo
