/* The start-up baseline of the start-up benchmark: the least a one-window
 * WebKitGTK program does to show a page. A window of the main window's size
 * with one web view loads a small page from memory; the page posts the time
 * of its first painted frame (epoch milliseconds), which the program prints
 * on its standard output as "painted <ms>". It then idles until killed. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>minimal</title></head>"
    "<body style=\"margin:0;background:#121212;color:#a1a1aa;font:14px sans-serif\">"
    "<div style=\"display:flex;height:100vh;align-items:center;justify-content:center\">minimal</div>"
    "<script>requestAnimationFrame(() => setTimeout(() =>"
    " webkit.messageHandlers.painted.postMessage(performance.timeOrigin + performance.now())));</script>"
    "</body></html>";

static void on_painted(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  printf("painted %.1f\n", jsc_value_to_double(value));
  fflush(stdout);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1020, 690);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::painted", G_CALLBACK(on_painted), NULL);
  webkit_user_content_manager_register_script_message_handler(content, "painted");
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
