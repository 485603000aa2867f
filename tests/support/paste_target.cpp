// A small window with one text field that takes the keyboard focus and
// prints the field's text on every change, so a test can see what a paste
// put there.
#include <cstdio>

#include <gtk/gtk.h>

namespace {

void on_changed(GtkEditable *editable, gpointer) {
  std::printf("text:%s\n", gtk_entry_get_text(GTK_ENTRY(editable)));
  std::fflush(stdout);
}

gboolean on_mapped(GtkWidget *widget, GdkEvent *, gpointer) {
  gtk_window_present(GTK_WINDOW(widget));
  std::printf("ready\n");
  std::fflush(stdout);
  return FALSE;
}

} // namespace

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "paste target");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 80);
  gtk_window_move(GTK_WINDOW(window), 700, 500);
  GtkWidget *entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  g_signal_connect(entry, "changed", G_CALLBACK(on_changed), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(entry);
  gtk_main();
  return 0;
}
