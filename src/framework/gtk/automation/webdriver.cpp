#include <charconv>
#include <string>

#include "framework/gtk/automation.hpp"

namespace ordalo::framework::gtk {

namespace {

// What a starting session is told about the application, and which view it drives. `view` is a
// weak pointer: nothing once the view is gone, and a session then gets no view.
struct Offer {
  WebKitWebView* view;
  std::string name;
  guint64 version[3] = {0, 0, 0};
};

void free_offer(gpointer data) {
  auto* offer = static_cast<Offer*>(data);
  if (offer->view != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(offer->view), reinterpret_cast<gpointer*>(&offer->view));
  }
  delete offer;
}

// "26.12.3" → {26, 12, 3}; parts that are missing or not numbers stay 0.
void read_version(std::string_view text, guint64 (&parts)[3]) {
  for (guint64& part : parts) {
    const std::size_t dot = text.find('.');
    const std::string_view number = text.substr(0, dot);
    std::from_chars(number.data(), number.data() + number.size(), part);
    if (dot == std::string_view::npos) {
      return;
    }
    text.remove_prefix(dot + 1);
  }
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<const Offer*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  const auto* offer = static_cast<const Offer*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, offer->name.c_str());
  webkit_application_info_set_version(info, offer->version[0], offer->version[1], offer->version[2]);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

void on_view_close(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

constexpr char kOfferKey[] = "ordalo-webdriver-offer";

}  // namespace

WebKitWebView* new_automated_view(WebKitWebContext* context, WebKitUserContentManager* content) {
  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                      "is-controlled-by-automation", TRUE, nullptr));
}

void hand_to_webdriver(WebKitWebContext* context, WebKitWebView* view, GtkWidget* window, const AppContext& app) {
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), window);
  // One session per context, driving the view it was first offered.
  if (g_object_get_data(G_OBJECT(context), kOfferKey) != nullptr) {
    return;
  }
  auto* offer = new Offer{view, app.product_name};
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&offer->view));
  read_version(app.version, offer->version);
  g_object_set_data_full(G_OBJECT(context), kOfferKey, offer, free_offer);
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), offer);
}

}  // namespace ordalo::framework::gtk
