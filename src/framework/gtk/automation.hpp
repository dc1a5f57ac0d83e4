#pragma once

// WebDriver automation of the web views, for the real-window walks of the tests. Only the backend
// of the client's test variant is built with it (ORDALO_WEBDRIVER_AUTOMATION, see
// src/CMakeLists.txt); in the product's backend every call below sits in a discarded branch, so
// the product binary holds none of it. Internal to the GTK backend.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/context.hpp"

namespace ordalo::framework::gtk {

#ifdef ORDALO_WEBDRIVER_AUTOMATION
inline constexpr bool kAutomationBuilt = true;
#else
inline constexpr bool kAutomationBuilt = false;
#endif

// A web view that a WebDriver session may control. Controlled views are marked when they are
// made (the property is construct-only), so this decides before the view exists.
WebKitWebView* new_automated_view(WebKitWebContext* context, WebKitUserContentManager* content);

// Lets a WebDriver session start on the context and drive `view`, the first window's view: the
// session's request for a new view gets this one. A page or session that closes the view
// destroys its window, so that ending the session ends the program.
void hand_to_webdriver(WebKitWebContext* context, WebKitWebView* view, GtkWidget* window, const AppContext& app);

}  // namespace ordalo::framework::gtk
