/* The login-window benchmark's baseline: a running one-window-at-a-time
 * WebKitGTK program. For each line "open <url>" on its standard input it
 * prints "opened <epoch ms>", builds a decorated window with one bare web
 * view (its own web process, no scripts of ours) that loads the URL, and
 * prints "loaded <epoch ms>" with the page's own time of the end of its load
 * event; "close" destroys the window. TLS errors are ignored (the bench's
 * fixture has a test certificate). */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static GtkWidget* window = NULL;

static void on_loaded_time(GObject* view, GAsyncResult* result, gpointer) {
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, NULL);
  if (!value) return;
  printf("loaded %.1f\n", jsc_value_to_double(value));
  fflush(stdout);
  g_object_unref(value);
}

/* The page's end of its load event, in epoch milliseconds. */
static const char kLoadEnd[] =
    "return await new Promise((r) => { const look = () => { const n = performance.getEntriesByType('navigation')[0];"
    " if (n && n.loadEventEnd > 0) r(performance.timeOrigin + n.loadEventEnd); else setTimeout(look, 5); }; look(); });";

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_call_async_javascript_function(view, kLoadEnd, -1, NULL, NULL, NULL, NULL, on_loaded_time, NULL);
}

static gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = NULL;
  if (g_io_channel_read_line(channel, &line, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  g_strstrip(line);
  if (g_str_has_prefix(line, "open ")) {
    printf("opened %.1f\n", g_get_real_time() / 1000.0);
    fflush(stdout);
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "baseline");
    gtk_window_set_default_size(GTK_WINDOW(window), 1000, 720);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    GtkWidget* view = webkit_web_view_new();
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), line + 5);
    gtk_widget_show_all(window);
  } else if (strcmp(line, "close") == 0 && window) {
    gtk_widget_destroy(window);
    window = NULL;
  }
  g_free(line);
  return G_SOURCE_CONTINUE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  webkit_website_data_manager_set_tls_errors_policy(
      webkit_web_context_get_website_data_manager(webkit_web_context_get_default()), WEBKIT_TLS_ERRORS_POLICY_IGNORE);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, G_IO_IN | G_IO_HUP, on_input, NULL);
  gtk_main();
  return 0;
}
