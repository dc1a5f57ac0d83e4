// bench_framework_bare: a floor of the benchmarks. Plain GTK 3 + WebKitGTK 4.1 with no code of
// our framework: one window of the product's size and a minimal custom scheme, registered secure
// and CORS-enabled as the product's is. Prints the lines the runner reads and exits when its
// standard input closes:
//   ready <CLOCK_MONOTONIC ns>
//   finished
//
//   bench_framework_bare                   the framework benchmark's page, held in the program;
//                                          its script reports DOMContentLoaded and the load
//   bench_framework_bare FOLDER PAGE       PAGE and every file it asks for, read from FOLDER (the
//                                          product's web/); ready once the page has loaded, its
//                                          fonts are in and a frame of it is painted, the point
//                                          the start-page benchmark waits for in the product
//                                          too. The page's scripts run without a bridge.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "bench_page_files.hpp"

namespace {

constexpr const char* kScheme = "bench";

// Reports the page ready at the point the start-page benchmark waits for in the product.
constexpr const char* kReadyScript = R"(
  addEventListener("load", () => {
    document.fonts.ready
      .then(() => new Promise((painted) => requestAnimationFrame(() => requestAnimationFrame(painted))))
      .then(() => {
        webkit.messageHandlers.bench.postMessage("bench_loaded");
        webkit.messageHandlers.bench.postMessage("bench_finished");
      });
  });
)";

std::int64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// The framework benchmark's page, held in the program.
void serve_held_page(WebKitURISchemeRequest* request, gpointer) {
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
  finish_not_found(request);
}

// A file of the folder; nothing outside it.
void serve_folder(WebKitURISchemeRequest* request, gpointer data) {
  GFile* folder = G_FILE(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  GFile* file = g_file_resolve_relative_path(folder, path[0] == '/' ? path + 1 : path);
  char* contents = nullptr;
  gsize length = 0;
  if (!g_file_has_prefix(file, folder) || !g_file_load_contents(file, nullptr, &contents, &length, nullptr, nullptr)) {
    g_object_unref(file);
    finish_not_found(request);
    return;
  }
  char* name = g_file_get_basename(file);
  char* type = g_content_type_guess(name, nullptr, 0, nullptr);
  char* mime = g_content_type_get_mime_type(type);
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), mime);
  g_object_unref(stream);
  g_free(mime);
  g_free(type);
  g_free(name);
  g_object_unref(file);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  const std::string_view name = text;
  if (name == "bench_loaded") {
    std::printf("ready %lld\n", static_cast<long long>(monotonic_ns()));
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
  if (argc != 1 && argc != 3) {
    std::fprintf(stderr, "usage: bench_framework_bare [FOLDER PAGE]\n");
    return 2;
  }
  const bool from_folder = argc == 3;
  WebKitWebContext* context = webkit_web_context_get_default();
  GFile* folder = from_folder ? g_file_new_for_path(argv[1]) : nullptr;
  if (from_folder) {
    webkit_web_context_register_uri_scheme(context, kScheme, serve_folder, folder, nullptr);
  } else {
    webkit_web_context_register_uri_scheme(context, kScheme, serve_held_page, nullptr, nullptr);
  }
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  if (from_folder) {
    WebKitUserScript* script =
        webkit_user_script_new(kReadyScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  g_object_unref(content);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 680, 820);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  const std::string page = std::string(kScheme) + "://localhost/" + (from_folder ? argv[2] : "index.html");
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page.c_str());
  gtk_widget_show_all(window);

  g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
  gtk_main();
  if (folder != nullptr) {
    g_object_unref(folder);
  }
  return 0;
}
