// The product's desktop backend: GTK 3 windows with WebKitGTK 4.1 web views.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/crypto.hpp"
#include "platform/random.hpp"
#include "framework/backend.hpp"
#include "framework/csp.hpp"
#include "framework/gtk/automation.hpp"
#include "framework/gtk/bridge.hpp"
#include "framework/gtk/web_contexts.hpp"

namespace ordalo::framework {

namespace gtk {

namespace {

template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};

// The main thread's share of the task queue: a source that dispatches once `wake` set its ready
// time. g_source_set_ready_time is safe from any thread and wakes a waiting loop; unlike
// g_main_context_invoke it never runs the tasks inline on the calling thread.
struct TaskSource {
  GSource source;
  BackendHost* host;
};

gboolean dispatch_tasks(GSource* source, GSourceFunc, gpointer) {
  g_source_set_ready_time(source, -1);
  reinterpret_cast<TaskSource*>(source)->host->run_posted_tasks();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs task_source_funcs = {nullptr, nullptr, dispatch_tasks, nullptr, nullptr, nullptr};

// What a web view may show: pages of the application origin, and the empty pages a window or
// a frame starts with (about:srcdoc is a sandboxed frame's own content).
bool may_show(std::string_view url) { return is_app_url(url) || url == "about:blank" || url == "about:srcdoc"; }

class GtkBackend;

struct WindowEntry {
  WindowEntry() = default;
  WindowEntry(const WindowEntry&) = delete;
  WindowEntry& operator=(const WindowEntry&) = delete;
  ~WindowEntry() {
    if (content != nullptr) {
      g_object_unref(content);
    }
  }

  GtkBackend* backend = nullptr;
  std::string label;
  std::string token;  // the bridge secret of this web view
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  AttachedStrings attached;  // of the page's next call
};

// A file dialog on screen and whom to tell about the pick.
struct FileDialog {
  GtkBackend* backend = nullptr;
  GtkFileChooserNative* chooser = nullptr;
  FileChosen done;
};

class GtkBackend final : public Backend {
 public:
  Result<void> start(const AppContext& context, BackendHost& host) override;
  void iterate() override { g_main_context_iteration(nullptr, TRUE); }
  void wake() override { g_source_set_ready_time(tasks_, 0); }
  Result<void> create_window(const WindowConfig& config, const WebViewOptions& options) override;
  Result<void> request(std::string_view window, const WindowRequest& request) override;
  Result<WindowStatus> status(std::string_view window) override;
  Result<void> evaluate(std::string_view window, std::string_view script) override;
  void emit(std::string_view event, const json::Value& payload) override;
  void choose_open_file(std::string_view window, const FileFilter& filter, FileChosen done) override;
  void choose_save_file(std::string_view window, const SaveFileDialog& dialog, FileChosen done) override;
  void stop() override;

  // The way back in from the signal handlers.
  void receive_call(WindowEntry& entry, JSCValue* value, WebKitScriptMessageReply* reply);
  void page_load(WindowEntry& entry, PageLoadPhase phase);
  void window_destroyed(WindowEntry& entry);
  void file_dialog_answered(FileDialog& dialog, gint response);

 private:
  WindowEntry* find(std::string_view label) const;
  // Offers the files of the filter, shows the dialog modal to its window and returns at once.
  void show_file_dialog(GtkFileChooserNative* chooser, const FileFilter& filter, FileChosen done);
  // Takes the dialog off the screen and releases it; its `done`, if still there, goes uncalled.
  void forget_file_dialog(FileDialog& dialog);

  BackendHost* host_ = nullptr;
  const AppContext* app_ = nullptr;
  GSource* tasks_ = nullptr;
  std::unique_ptr<WebContexts> contexts_;
  std::shared_ptr<PendingReplies> pending_;
  std::map<std::string, std::unique_ptr<WindowEntry>, std::less<>> windows_;
  std::vector<std::unique_ptr<FileDialog>> file_dialogs_;
  GdkPixbuf* icon_ = nullptr;
  bool stopping_ = false;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  entry->backend->receive_call(*entry, value, reply);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (url != nullptr && may_show(url)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    entry->backend->page_load(*entry, PageLoadPhase::Started);
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    // The page that sent them is gone, and with it their call.
    entry->attached.clear();
  } else if (event == WEBKIT_LOAD_FINISHED) {
    entry->backend->page_load(*entry, PageLoadPhase::Finished);
  }
}

// Drops from other programs (files, text) are refused; a drag that starts inside the page has
// a source widget and keeps working.
gboolean on_drag_motion(GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer) {
  if (gtk_drag_get_source_widget(drag) != nullptr) {
    return FALSE;
  }
  gdk_drag_status(drag, static_cast<GdkDragAction>(0), time);
  return TRUE;
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer) {
  if (gtk_drag_get_source_widget(drag) != nullptr) {
    return FALSE;
  }
  gtk_drag_finish(drag, FALSE, FALSE, time);
  return TRUE;
}

void on_file_dialog_response(GtkNativeDialog*, gint response, gpointer data) {
  auto* dialog = static_cast<FileDialog*>(data);
  dialog->backend->file_dialog_answered(*dialog, response);
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  entry->backend->window_destroyed(*entry);
}

// The window icon from its PNG bytes; nothing when there are none or they do not decode, and
// the windows then keep the toolkit's default icon.
GdkPixbuf* decode_icon(std::span<const std::uint8_t> png) {
  if (png.empty()) {
    return nullptr;
  }
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  GdkPixbuf* icon = nullptr;
  // A loader is closed exactly once, also after a failed write; the first error is the one told.
  const bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error);
  const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
  if (written && closed) {
    icon = GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
  } else {
    g_warning("the window icon does not decode: %s", error->message);
    g_error_free(error);
  }
  g_object_unref(loader);
  return icon;
}

// A window's web view; in the test variant started for a WebDriver, one that the session controls.
WebKitWebView* new_view(WebKitWebContext* context, WebKitUserContentManager* content, Automation automation) {
  if constexpr (kAutomationBuilt) {
    if (automation == Automation::WebDriver) {
      return new_automated_view(context, content);
    }
  }
  return WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
}

// The page of a configuration entry: relative to the application origin ("start.html"), or
// about:blank.
Result<std::string> resolve_page(std::string_view url) {
  const std::string base = std::string(kAppOrigin) + "/";
  GError* error = nullptr;
  char* resolved = g_uri_resolve_relative(base.c_str(), std::string(url).c_str(), G_URI_FLAGS_NONE, &error);
  if (resolved == nullptr) {
    std::string text = "invalid window page " + std::string(url) + ": " + error->message;
    g_error_free(error);
    return fail(text);
  }
  std::string page(resolved);
  g_free(resolved);
  if (!is_app_url(page) && page != "about:blank") {
    return fail("window page " + std::string(url) + " is not a page of the application");
  }
  return page;
}

Result<void> GtkBackend::start(const AppContext& context, BackendHost& host) {
  // The identifier becomes both parts of the X11 window class, by which the desktop groups the
  // windows and finds their desktop entry (StartupWMClass). GTK's initialisation sets the class
  // to the program name with a capital first letter, so the class is set after it.
  g_set_prgname(context.identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail("cannot open a display: GTK could not be initialised");
  }
  gdk_set_program_class(context.identifier.c_str());
  host_ = &host;
  app_ = &context;
  icon_ = decode_icon(context.window_icon);
  contexts_ = std::make_unique<WebContexts>(context.assets, policy_with_script_hashes(context), context.identifier);
  pending_ = std::make_shared<PendingReplies>();

  tasks_ = g_source_new(&task_source_funcs, sizeof(TaskSource));
  reinterpret_cast<TaskSource*>(tasks_)->host = host_;
  g_source_set_priority(tasks_, G_PRIORITY_DEFAULT);
  g_source_attach(tasks_, nullptr);
  return {};
}

Result<void> GtkBackend::create_window(const WindowConfig& config, const WebViewOptions& options) {
  auto page = resolve_page(config.url);
  if (!page) {
    return fail(page.error());
  }
  auto token = platform::random_hex16();
  if (!token) {
    return fail("cannot make the bridge secret: " + token.error());
  }

  auto entry = std::make_unique<WindowEntry>();
  entry->backend = this;
  entry->label = config.label;
  entry->token = std::move(*token);

  entry->content = webkit_user_content_manager_new();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(entry->content, kMessageChannel,
                                                                              nullptr)) {
    return fail("cannot register the command bridge");
  }
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(entry->token).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(entry->content, script);
  webkit_user_script_unref(script);
  const std::string signal = std::string("script-message-with-reply-received::") + kMessageChannel;
  g_signal_connect(entry->content, signal.c_str(), G_CALLBACK(on_script_message), entry.get());

  WebKitWebContext* web_context = contexts_->for_folder(options.data_folder);
  entry->view = new_view(web_context, entry->content, app_->automation);
  g_signal_connect(entry->view, "decide-policy", G_CALLBACK(on_decide_policy), entry.get());
  g_signal_connect(entry->view, "load-changed", G_CALLBACK(on_load_changed), entry.get());
  g_signal_connect(entry->view, "drag-motion", G_CALLBACK(on_drag_motion), entry.get());
  g_signal_connect(entry->view, "drag-drop", G_CALLBACK(on_drag_drop), entry.get());

  entry->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(entry->window);
  gtk_window_set_title(window, config.title.c_str());
  if (config.size.width > 0 && config.size.height > 0) {
    gtk_window_set_default_size(window, config.size.width, config.size.height);
  }
  if (config.min_size) {
    GdkGeometry geometry{};
    geometry.min_width = config.min_size->width;
    geometry.min_height = config.min_size->height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window, config.resizable);
  if (icon_ != nullptr) {
    gtk_window_set_icon(window, icon_);
  }
  if (config.centered) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(entry->view));
  gtk_widget_show(GTK_WIDGET(entry->view));
  g_signal_connect(entry->window, "destroy", G_CALLBACK(on_window_destroy), entry.get());
  if constexpr (kAutomationBuilt) {
    if (app_->automation == Automation::WebDriver) {
      hand_to_webdriver(web_context, entry->view, entry->window, *app_);
    }
  }

  webkit_web_view_load_uri(entry->view, page->c_str());
  if (config.visible) {
    gtk_widget_show(entry->window);
  }
  windows_.emplace(config.label, std::move(entry));
  return {};
}

WindowEntry* GtkBackend::find(std::string_view label) const {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

Result<void> GtkBackend::request(std::string_view label, const WindowRequest& request) {
  WindowEntry* entry = find(label);
  if (entry == nullptr) {
    return fail("window " + std::string(label) + " not found");
  }
  GtkWindow* window = GTK_WINDOW(entry->window);
  return std::visit(
      Overloaded{
          [&](const request::SetMinSize& r) -> Result<void> {
            if (r.size.width < 0 || r.size.height < 0) {
              return fail("a minimum size cannot be negative");
            }
            GdkGeometry geometry{};
            geometry.min_width = r.size.width;
            geometry.min_height = r.size.height;
            gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
            return {};
          },
          [&](const request::SetSize& r) -> Result<void> {
            if (r.size.width <= 0 || r.size.height <= 0) {
              return fail("a window size must be positive");
            }
            gtk_window_resize(window, r.size.width, r.size.height);
            return {};
          },
          [&](const request::SetTitle& r) -> Result<void> {
            gtk_window_set_title(window, r.title.c_str());
            return {};
          },
          [&](const request::Show&) -> Result<void> {
            gtk_widget_show(entry->window);
            return {};
          },
          [&](const request::Unminimize&) -> Result<void> {
            gtk_window_deiconify(window);
            return {};
          },
          [&](const request::Focus&) -> Result<void> {
            gtk_window_present_with_time(window, GDK_CURRENT_TIME);
            return {};
          },
          [&](const request::Minimize&) -> Result<void> {
            gtk_window_iconify(window);
            return {};
          },
      },
      request);
}

Result<WindowStatus> GtkBackend::status(std::string_view label) {
  WindowEntry* entry = find(label);
  if (entry == nullptr) {
    return fail("window " + std::string(label) + " not found");
  }
  GtkWindow* window = GTK_WINDOW(entry->window);
  WindowStatus status;
  status.visible = gtk_widget_get_visible(entry->window);
  if (GdkWindow* surface = gtk_widget_get_window(entry->window)) {
    status.minimized = (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }
  // The active window holds the keyboard focus; the FOCUSED state bit is set even without a
  // window manager and says nothing.
  status.focused = gtk_window_is_active(window);
  gtk_window_get_size(window, &status.inner_size.width, &status.inner_size.height);
  const char* title = gtk_window_get_title(window);
  status.title = title != nullptr ? title : "";
  return status;
}

Result<void> GtkBackend::evaluate(std::string_view label, std::string_view script) {
  WindowEntry* entry = find(label);
  if (entry == nullptr) {
    return fail("window " + std::string(label) + " not found");
  }
  webkit_web_view_evaluate_javascript(entry->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return {};
}

void GtkBackend::emit(std::string_view event, const json::Value& payload) {
  const std::string script = event_script(event, payload);
  for (const auto& [label, entry] : windows_) {
    const char* url = webkit_web_view_get_uri(entry->view);
    if (url != nullptr && is_app_url(url)) {
      webkit_web_view_evaluate_javascript(entry->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  }
}

void GtkBackend::choose_open_file(std::string_view label, const FileFilter& filter, FileChosen done) {
  WindowEntry* entry = find(label);
  if (entry == nullptr) {
    done(fail("window " + std::string(label) + " not found"));
    return;
  }
  // No title of its own: the toolkit's own for an open dialog. Native, so that a desktop portal
  // shows its own dialog where there is one; the window that asked waits for it.
  show_file_dialog(
      gtk_file_chooser_native_new(nullptr, GTK_WINDOW(entry->window), GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr),
      filter, std::move(done));
}

void GtkBackend::choose_save_file(std::string_view label, const SaveFileDialog& dialog, FileChosen done) {
  WindowEntry* entry = find(label);
  if (entry == nullptr) {
    done(fail("window " + std::string(label) + " not found"));
    return;
  }
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(dialog.title.c_str(), GTK_WINDOW(entry->window),
                                                              GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), dialog.file_name.c_str());
  show_file_dialog(chooser, dialog.filter, std::move(done));
}

void GtkBackend::show_file_dialog(GtkFileChooserNative* chooser, const FileFilter& filter, FileChosen done) {
  GtkFileFilter* files = gtk_file_filter_new();
  gtk_file_filter_set_name(files, filter.name.c_str());
  gtk_file_filter_add_pattern(files, filter.pattern.c_str());
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), files);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);

  auto dialog = std::make_unique<FileDialog>();
  dialog->backend = this;
  dialog->chooser = chooser;
  dialog->done = std::move(done);
  g_signal_connect(chooser, "response", G_CALLBACK(on_file_dialog_response), dialog.get());
  file_dialogs_.push_back(std::move(dialog));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void GtkBackend::file_dialog_answered(FileDialog& dialog, gint response) {
  FileChoice choice = std::nullopt;  // cancelled, or closed without a pick
  if (response == GTK_RESPONSE_ACCEPT) {
    // The name in the file system's own bytes, which need not be UTF-8.
    char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog.chooser));
    if (name == nullptr) {
      choice = fail("the chosen file has no local path");
    } else {
      choice = std::filesystem::path(name);
      g_free(name);
    }
  }
  FileChosen done = std::move(dialog.done);
  forget_file_dialog(dialog);
  done(std::move(choice));
}

void GtkBackend::forget_file_dialog(FileDialog& dialog) {
  g_signal_handlers_disconnect_by_data(dialog.chooser, &dialog);
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog.chooser));
  g_object_unref(dialog.chooser);
  std::erase_if(file_dialogs_, [&](const std::unique_ptr<FileDialog>& open) { return open.get() == &dialog; });
}

void GtkBackend::receive_call(WindowEntry& entry, JSCValue* value, WebKitScriptMessageReply* reply) {
  const std::uint64_t id = pending_->add(reply, jsc_value_get_context(value));
  // Holds no WebKit object, so it may be destroyed on any thread; after `stop` it finds nothing.
  BackendHost::Delivery deliver = [pending = std::weak_ptr<PendingReplies>(pending_), id](Result<Answer> outcome) {
    if (const auto replies = pending.lock()) {
      replies->answer(id, outcome);
    }
  };

  const char* url = webkit_web_view_get_uri(entry.view);
  if (jsc_value_is_array(value)) {
    auto added = read_bridge_piece(value, entry.token, url != nullptr ? url : "", entry.attached);
    deliver(added ? Result<Answer>(json::Record(nullptr)) : fail(added.error()));
    return;
  }
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  auto call = read_bridge_message(text != nullptr ? text : "", entry.token, url != nullptr ? url : "", entry.attached);
  g_free(text);
  if (!call) {
    deliver(fail(call.error()));
    return;
  }
  host_->command(entry.label, std::move(call->name), std::move(call->args), std::move(deliver));
}

void GtkBackend::page_load(WindowEntry& entry, PageLoadPhase phase) {
  const char* url = webkit_web_view_get_uri(entry.view);
  host_->page_load(entry.label, PageLoadEvent{url != nullptr ? url : "", phase});
}

void GtkBackend::window_destroyed(WindowEntry& entry) {
  // GTK goes on destroying the web view after this; nothing of it may reach the entry again.
  g_signal_handlers_disconnect_by_data(entry.view, &entry);
  g_signal_handlers_disconnect_by_data(entry.content, &entry);
  g_signal_handlers_disconnect_by_data(entry.window, &entry);
  const std::string label = entry.label;
  windows_.erase(label);
  if (!stopping_) {
    host_->window_closed(label);
  }
}

void GtkBackend::stop() {
  stopping_ = true;
  // Dialogs belong to the windows and go first; the picks they would have made are dropped.
  while (!file_dialogs_.empty()) {
    forget_file_dialog(*file_dialogs_.back());
  }
  std::vector<GtkWidget*> open;
  for (const auto& [label, entry] : windows_) {
    open.push_back(entry->window);
  }
  for (GtkWidget* window : open) {
    gtk_widget_destroy(window);
  }
  // Open command calls are released unanswered: their pages are gone.
  pending_.reset();
  contexts_.reset();
  g_clear_object(&icon_);
  if (tasks_ != nullptr) {
    g_source_destroy(tasks_);
    g_source_unref(tasks_);
    tasks_ = nullptr;
  }
}

}  // namespace

}  // namespace gtk

std::unique_ptr<Backend> make_backend() { return std::make_unique<gtk::GtkBackend>(); }

}  // namespace ordalo::framework
