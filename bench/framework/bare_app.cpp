// bench_framework_bare: the floor of the framework benchmark. Plain GTK 3 + WebKitGTK 4.1 with
// no code of our framework: one window of the product's size, the same page served by a minimal
// custom scheme, and a plain message handler through which the page tells us of
// DOMContentLoaded and of its end. Prints the same lines as bench_framework_app (without the
// round trip) and exits when its standard input closes.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "bench_page_files.hpp"

namespace {

std::int64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  const std::string_view path = webkit_uri_scheme_request_get_path(request);
  for (const bench::PageFile& file : bench::kPageFiles) {
    if (path == file.path) {
      GInputStream* stream = g_memory_input_stream_new_from_data(file.content.data(),
                                                                 static_cast<gssize>(file.content.size()), nullptr);
      webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(file.content.size()), file.mime);
      g_object_unref(stream);
      return;
    }
  }
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  const std::string_view name = text;
  if (name == "bench_loaded") {
    std::printf("dom-content-loaded %lld\n", static_cast<long long>(monotonic_ns()));
  } else if (name == "bench_finished") {
    std::printf("finished\n");
  }
  std::fflush(stdout);
  g_free(text);
}

gboolean on_input(gint fd, GIOCondition, gpointer) {
  char buffer[256];
  if (::read(fd, buffer, sizeof buffer) > 0) {
    return G_SOURCE_CONTINUE;
  }
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "bench_framework_bare: cannot open a display\n");
    return 1;
  }
  webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "bench", serve_page, nullptr, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  g_object_unref(content);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 680, 820);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/index.html");
  gtk_widget_show_all(window);

  g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
  gtk_main();
  return 0;
}
