/* A drag source as a file manager offers one: a small window at a given
 * place whose content, dragged with the first button, carries the given
 * file:// URIs as text/uri-list over XDND. Prints "ready" once mapped,
 * "pressed" for a press of the first button, "begun" when the drag starts,
 * "offered <action>" each time the window under the pointer answers with
 * another action (0: it takes nothing), and "dropped <action>" or
 * "cancelled" when a drag ends.
 *
 *     drag_source <x> <y> <uri>...
 */
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static char **uris;

static void on_get(GtkWidget *widget, GdkDragContext *context, GtkSelectionData *data, guint info, guint time,
                   gpointer user) {
  (void)widget, (void)context, (void)info, (void)time, (void)user;
  gtk_selection_data_set_uris(data, uris);
}

static void on_end(GtkWidget *widget, GdkDragContext *context, gpointer user) {
  (void)widget, (void)user;
  GdkDragAction action = gdk_drag_context_get_selected_action(context);
  printf(action ? "dropped %d\n" : "cancelled\n", action);
  fflush(stdout);
}

static gboolean on_failed(GtkWidget *widget, GdkDragContext *context, GtkDragResult result, gpointer user) {
  (void)widget, (void)context, (void)user;
  printf("failed %d\n", result);
  fflush(stdout);
  return TRUE;
}

static gboolean on_press(GtkWidget *widget, GdkEventButton *event, gpointer user) {
  (void)widget, (void)user;
  if (event->type == GDK_BUTTON_PRESS && event->button == 1) {
    printf("pressed\n");
    fflush(stdout);
  }
  return FALSE;
}

static void on_action(GdkDragContext *context, GdkDragAction action, gpointer user) {
  (void)context, (void)user;
  printf("offered %d\n", action);
  fflush(stdout);
}

static void on_begin(GtkWidget *widget, GdkDragContext *context, gpointer user) {
  (void)widget, (void)user;
  g_signal_connect(context, "action-changed", G_CALLBACK(on_action), NULL);
  printf("begun\n");
  fflush(stdout);
}

static gboolean on_mapped(GtkWidget *widget, GdkEvent *event, gpointer user) {
  (void)event, (void)user;
  printf("ready 0x%lx\n", GDK_WINDOW_XID(gtk_widget_get_window(widget)));
  fflush(stdout);
  return FALSE;
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) {
    fprintf(stderr, "usage: drag_source <x> <y> <uri>...\n");
    return 2;
  }
  uris = argv + 3;
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 80, 80);
  gtk_window_move(GTK_WINDOW(window), atoi(argv[1]), atoi(argv[2]));
  GtkWidget *box = gtk_event_box_new();
  GtkWidget *label = gtk_label_new("script.js");
  gtk_container_add(GTK_CONTAINER(box), label);
  gtk_container_add(GTK_CONTAINER(window), box);
  static const GtkTargetEntry targets[] = {{"text/uri-list", 0, 0}};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), NULL);
  g_signal_connect(box, "button-press-event", G_CALLBACK(on_press), NULL);
  g_signal_connect(box, "drag-begin", G_CALLBACK(on_begin), NULL);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_end), NULL);
  g_signal_connect(box, "drag-failed", G_CALLBACK(on_failed), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
