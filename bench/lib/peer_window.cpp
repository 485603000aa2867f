// The peer of the start-up benchmark: the least a WebKitGTK program does to
// show the same embedded page in a window of the same size. No bridge, no
// configuration, no hot keys, no server.
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/gtk/assets.hpp"

namespace {

void serve(WebKitURISchemeRequest *request, gpointer) {
  const auto *asset = quorrel::fw::gtk::find_asset(webkit_uri_scheme_request_get_path(request));
  if (!asset)
    asset = quorrel::fw::gtk::find_asset("index.html");
  GInputStream *stream = g_memory_input_stream_new_from_data(
      asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
  WebKitURISchemeResponse *response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
  // The MIME type is copied into a std::string to get a NUL-terminated C string for the call.
  const std::string mime(asset->mime);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Drops the references this function holds once the request is finished.
  g_object_unref(response);
  g_object_unref(stream);
}

} // namespace

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext *context = webkit_web_context_get_default();
  auto *security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "quorrel");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quorrel");
  webkit_web_context_register_uri_scheme(context, "quorrel", serve, nullptr, nullptr);

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "quorrel-peer");
  gtk_window_set_default_size(GTK_WINDOW(window), 560, 380);
  GtkWidget *view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  // Closing the window ends gtk_main, and main then returns.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "quorrel://app/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
