/* The window of the benchmark floors: a bare WebKitGTK webview in a 1280x800
 * window, whose page gets one script message handler "floor" with reply,
 * served by `on_message`. Shows `uri` and runs GTK's loop until the window
 * is closed. */
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static void floor_window_on_destroy(GtkWidget* widget, gpointer data) {
  (void)widget;
  (void)data;
  gtk_main_quit();
}

static void floor_window_run(const char* title, const char* uri, GCallback on_message) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(floor_window_on_destroy), NULL);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", NULL);
  g_signal_connect(content, "script-message-with-reply-received::floor", on_message, NULL);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);

  gtk_widget_show_all(window);
  gtk_main();
}
