// Serves the embedded front end under the shell's own scheme.
#include <libsoup/soup.h>

#include <string_view>

#include "shell/core.h"

namespace shell {

namespace {

// Answers WebKit's requests for the local scheme from the assets held in the core.
// register_local_scheme hands the web context a plain pointer to the core, and WebKit passes it
// back to serve with each request. serve looks the path up, then either finishes the request with
// a not-found error or wraps the file's bytes in a stream whose content type follows from the
// file's key.
const char* mime_type_for(std::string_view key) {
  if (key.ends_with(".html") || key.ends_with(".htm")) return "text/html";
  // "app.mjs" does not end in ".js", so module files need a test of their own.
  if (key.ends_with(".js") || key.ends_with(".mjs")) return "text/javascript";
  if (key.ends_with(".css")) return "text/css";
  if (key.ends_with(".json")) return "application/json";
  if (key.ends_with(".svg")) return "image/svg+xml";
  if (key.ends_with(".png")) return "image/png";
  if (key.ends_with(".ico")) return "image/x-icon";
  // The tests are case-sensitive, so a key such as "LOGO.PNG" ends up here.
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* core = static_cast<const Core*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto file = core->context.assets.for_request_path(path != nullptr ? path : "");
  if (!file) {
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  const char* mime = mime_type_for(file->key);
  // g_bytes_new copies the data, so the stream does not depend on the asset's own storage.
  g_autoptr(GBytes) bytes = g_bytes_new(file->bytes.data(), file->bytes.size());
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->bytes.size()));
  webkit_uri_scheme_response_set_content_type(response, mime);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

void register_local_scheme(const std::shared_ptr<Core>& core) {
  WebKitWebContext* ctx = core->web_context.get();
  // The core outlives the web context's use of it: both live for the run.
  webkit_web_context_register_uri_scheme(ctx, LOCAL_SCHEME, serve, core.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(security, LOCAL_SCHEME);
}

}  // namespace shell
