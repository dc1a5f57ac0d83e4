#include "framework/gtk/web_contexts.hpp"

#include <libsoup/soup.h>

#include <memory>

#include "framework/asset_protocol.hpp"
#include "framework/gtk/bridge.hpp"

namespace ordalo::framework::gtk {

namespace {

// What the scheme handler of one context needs. Owned by the context (freed with it), since
// WebKit may hold a context longer than the backend.
struct SchemeData {
  const AssetTable* assets;
  std::string policy;
};

void free_scheme_data(gpointer data) { delete static_cast<SchemeData*>(data); }

void free_string(gpointer data) { delete static_cast<std::string*>(data); }

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto& scheme = *static_cast<const SchemeData*>(data);
  const std::string_view url = webkit_uri_scheme_request_get_uri(request);
  // Only the application origin exists; another host of the scheme finds nothing.
  const bool ours = is_app_url(url);
  AssetResponse answer = answer_asset_request(ours ? scheme.assets : nullptr, scheme.policy,
                                              ours ? url.substr(kAppOrigin.size()) : std::string_view{});

  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), free_string, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), answer.reason.c_str());
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  // WebKitGTK replaces every header once any are set, so Content-Type is among these.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

WebContexts::WebContexts(const AssetTable* assets, std::string policy, std::string identifier)
    : assets_(assets), policy_(std::move(policy)), identifier_(std::move(identifier)) {}

WebContexts::~WebContexts() {
  for (auto& [folder, context] : contexts_) {
    g_object_unref(context);
  }
}

WebKitWebContext* WebContexts::for_folder(const std::optional<std::filesystem::path>& data_folder) {
  const std::string key = data_folder ? data_folder->string() : std::string();
  if (const auto it = contexts_.find(key); it != contexts_.end()) {
    return it->second;
  }
  WebKitWebContext* context = nullptr;
  if (data_folder) {
    context = make(*data_folder, *data_folder / "cache");
  } else {
    context = make(std::filesystem::path(g_get_user_data_dir()) / identifier_ / "webview",
                   std::filesystem::path(g_get_user_cache_dir()) / identifier_ / "webview");
  }
  contexts_.emplace(key, context);
  return context;
}

WebKitWebContext* WebContexts::make(const std::filesystem::path& data, const std::filesystem::path& cache) const {
  // Explicit folders: otherwise WebKit would keep the data under the program name, shared by
  // every run and every instance.
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);

  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_asset, new SchemeData{assets_, policy_},
                                         free_scheme_data);
  // Secure, so that the pages count as a secure context; CORS-enabled, so that module scripts,
  // fetch and fonts of the origin load as they do over https.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return context;
}

}  // namespace ordalo::framework::gtk
