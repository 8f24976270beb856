/* The floor of the update benchmark: a bare WebKitGTK window whose page posts
 * base64 chunk strings to a script message handler "floor" with reply; each is
 * decoded with GLib's base64 and appended to the file argv[2], and the reply
 * is the count of bytes written so far. No check, no routing, no JSON. */
#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "../floor_window.h"

static const char* out_path;
static guint64 received;

static gboolean append(const guchar* bytes, gsize len) {
  int fd = open(out_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return FALSE;
  gsize done = 0;
  while (done < len) {
    ssize_t n = write(fd, bytes + done, len - done);
    if (n <= 0) break;
    done += (gsize)n;
  }
  close(fd);
  received += done;
  return done == len;
}

static gboolean on_message(WebKitUserContentManager* content, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
  (void)content;
  (void)data;
  JSCContext* js = jsc_value_get_context(message);
  char* text = jsc_value_to_string(message);
  gsize len = 0;
  g_base64_decode_inplace(text, &len);
  gboolean ok = append((const guchar*)text, len);
  g_free(text);
  char answer[32];
  g_snprintf(answer, sizeof answer, "%" G_GUINT64_FORMAT, received);
  JSCValue* value = jsc_value_new_string(js, answer);
  if (ok) {
    webkit_script_message_reply_return_value(reply, value);
  } else {
    webkit_script_message_reply_return_error_message(reply, "write failed");
  }
  g_object_unref(value);
  return TRUE;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    g_printerr("usage: %s URL OUTPUT\n", argv[0]);
    return 64;
  }
  gtk_init(&argc, &argv);
  out_path = argv[2];

  floor_window_run("update-floor", argv[1], G_CALLBACK(on_message));
  return 0;
}
