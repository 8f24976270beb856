/* The floor of the IPC benchmark: a bare WebKitGTK window whose page gets a
 * script message handler "floor" with reply, answered at once with a fixed
 * text; no check, no routing, no JSON. The URL comes from argv[1]. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "../floor_window.h"

static gboolean on_message(WebKitUserContentManager* content, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
  (void)content;
  (void)data;
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), "{\"ok\":null}");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    g_printerr("usage: %s URL\n", argv[0]);
    return 64;
  }
  gtk_init(&argc, &argv);

  floor_window_run("ipc-floor", argv[1], G_CALLBACK(on_message));
  return 0;
}
