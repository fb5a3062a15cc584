// The popover window and its page. The page's files are compiled into the program and served on the
// meterly:// scheme with the content security policy as a header; nothing is read from disk or the network.
// The page reaches the shell through one script message handler with replies; the shell reaches the page by
// evaluating a call of its event entry point.
#include <glib/gstdio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "commands.hpp"
#include "host/gtk/gtk_parts.hpp"
#include "host/page_files.hpp"
#include "platform/diagnostic_log.hpp"

namespace meterly::shell::gtkparts {
namespace {

constexpr const char* kScheme = "meterly";
constexpr std::string_view kOrigin = "meterly://app/";
constexpr const char* kStartPage = "meterly://app/index.html";
constexpr int kLogicalWidth = 360;
constexpr int kLogicalHeight = 520;
// A popover hidden this long gives its web view back, and with it the web and network processes (about
// 140 MiB of PSS together); the next opening makes the view again and loads the page first. A minute: that
// opening then takes about a quarter of a second instead of a hundredth, which a user coming back after a
// minute hardly notices, while a tray that sits unopened most of the day holds little.
constexpr guint kReleaseAfterSeconds = 60;

guint releaseAfterSeconds() {
  // The footprint benchmark shortens the wait; the app itself never sets this.
  if (const char* text = std::getenv("METERLY_TEST_RELEASE_AFTER_SECONDS"); text && *text) {
    const long seconds = std::strtol(text, nullptr, 10);
    if (seconds > 0 && seconds < 86400) return static_cast<guint>(seconds);
  }
  return kReleaseAfterSeconds;
}

void openInBrowser(const char* uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    g_warning("meterly: the browser could not be opened: %s", error ? error->message : "");
    g_clear_error(&error);
  }
}

}  // namespace

bool gtkPrefersDark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean preferDark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name", &theme, nullptr);
  gchar* lower = theme ? g_ascii_strdown(theme, -1) : nullptr;
  const bool darkTheme = lower && g_str_has_suffix(lower, "-dark");
  g_free(lower);
  g_free(theme);
  return preferDark || darkTheme;
}

PopoverView::PopoverView(GtkHost& host, const DesktopEvents& events)
    : host_(host), events_(events), logicalWidth_(kLogicalWidth), logicalHeight_(kLogicalHeight) {
  systemPrefersDark_ = gtkPrefersDark() ? TRUE : FALSE;

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, "Meterly");
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_role(window, "popover");
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
    gtk_widget_set_visual(window_, rgba);  // the page's rounded corners show what is behind
  }
  gtk_widget_set_app_paintable(window_, TRUE);
  g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(focusIn), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(focusOut), this);
  createView();
  gtk_widget_realize(window_);
  // The view is made at start so that the first opening is quick; a popover nobody opens gives it back after
  // the same wait as one that was hidden, so a tray that sits unopened holds no web processes.
  releaseTimer_ = g_timeout_add_seconds(releaseAfterSeconds(), releaseTick, this);

  // The desktop tests read what the page shows from a file they name; the app itself never sets this.
  if (const char* probe = std::getenv("METERLY_PAGE_TEXT_FILE"); probe && *probe) {
    probePath_ = probe;
    g_timeout_add(500, writePageText, this);
  }
}

// The web view on a context of its own (ephemeral), loading the page. Made at start and again for the first
// showing after a release; a release destroys both, and with the last context its web and network
// processes end.
void PopoverView::createView() {
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, kScheme, serve, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::meterly", G_CALLBACK(message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "meterly", nullptr);

  view_ = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                  nullptr));
  g_object_unref(content);
  g_object_unref(context);

  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view_));
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  g_signal_connect(view_, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                          WebKitHitTestResult*, gpointer) -> gboolean {
                     return TRUE;  // no menu of the browser's own
                   }), nullptr);
#else
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  // A small page that mostly stands still needs no GPU compositing; without a GPU, compositing through
  // software GL kept the web process drawing (most of a core with one endless CSS animation), where painting
  // in software costs next to nothing.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view_), &clear);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(decidePolicy), this);

  gtk_widget_set_size_request(view_, logicalWidth_, logicalHeight_);
  gtk_container_add(GTK_CONTAINER(window_), view_);
  gtk_widget_show(view_);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), kStartPage);
}

gboolean PopoverView::writePageText(gpointer data) {
  auto* self = static_cast<PopoverView*>(data);
  if (!self->showsOwnPage()) return G_SOURCE_CONTINUE;
  webkit_web_view_evaluate_javascript(
      WEBKIT_WEB_VIEW(self->view_), "document.body.textContent", -1, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer target) {
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        if (!value) return;
        char* text = jsc_value_to_string(value);
        const std::string path = static_cast<PopoverView*>(target)->probePath_;
        const std::string partial = path + ".part";
        if (g_file_set_contents(partial.c_str(), text, -1, nullptr)) g_rename(partial.c_str(), path.c_str());
        g_free(text);
        g_object_unref(value);
      },
      self);
  return G_SOURCE_CONTINUE;
}

PopoverView::~PopoverView() {
  if (releaseTimer_) g_source_remove(releaseTimer_);
  if (pendingTimer_) g_source_remove(pendingTimer_);
  if (window_) gtk_widget_destroy(window_);
}

void PopoverView::serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const EmbeddedFile* file =
      uri.substr(0, kOrigin.size()) == kOrigin ? pageFileAt(uri.substr(kOrigin.size())) : nullptr;
  if (!file) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not part of the page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(file->bytes.data(),
                                                             static_cast<gssize>(file->bytes.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->bytes.size()));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, pageContentType(file->name));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", kPageContentSecurityPolicy);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Only the page itself loads in the view. A link the user clicks to an outside web address opens in the
// user's browser; every other navigation, scheme and new window is refused.
gboolean PopoverView::decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.rfind(kOrigin, 0) == 0 &&
      webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (webkit_navigation_action_is_user_gesture(action) && isWebAddress(uri)) openInBrowser(uri.c_str());
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

bool PopoverView::showsOwnPage() const {
  if (!view_) return false;  // released
  const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view_));
  return uri && std::string_view(uri).rfind(kOrigin, 0) == 0;
}

gboolean PopoverView::message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer data) {
  auto* self = static_cast<PopoverView*>(data);
  if (!self->showsOwnPage()) {
    webkit_script_message_reply_return_error_message(reply, "origem recusada");
    return TRUE;
  }
  std::optional<PageMessage> message;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    message = readPageMessage(text);
    g_free(text);
  }
  if (!message || !message->command) {
    webkit_script_message_reply_return_error_message(reply, "mensagem inválida");
    return TRUE;
  }
  webkit_script_message_reply_ref(reply);
  JSCContext* context = jsc_value_get_context(value);
  g_object_ref(context);
  GtkHost& host = self->host_;
  self->events_.command(*message->command, message->args,
                        [&host, reply, context](CommandResult result) {
                          host.runOnUiThread([reply, context, result = std::move(result)](UiHost&) {
                            if (const auto* json = std::get_if<Json>(&result)) {
                              const std::string text = json->dump(-1, ' ', false, Json::error_handler_t::replace);
                              JSCValue* answer = jsc_value_new_string(context, text.c_str());
                              webkit_script_message_reply_return_value(reply, answer);
                              g_object_unref(answer);
                            } else {
                              webkit_script_message_reply_return_error_message(
                                  reply, std::get<CommandError>(result).message.c_str());
                            }
                            webkit_script_message_reply_unref(reply);
                            g_object_unref(context);
                          });
                        });
  return TRUE;
}

gboolean PopoverView::focusIn(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<PopoverView*>(data)->host_.emit("window-focus", Json(true));
  return FALSE;
}

gboolean PopoverView::focusOut(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<PopoverView*>(data);
  self->host_.emit("window-focus", Json(false));
  if (self->events_.popoverFocusLost) self->events_.popoverFocusLost();
  return FALSE;
}

std::optional<ScreenRect> PopoverView::rect() const {
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  const int s = windowScale(window_);
  return ScreenRect{x * s, y * s, w * s, h * s};
}


void PopoverView::setRect(const ScreenRect& rect) {
  const int s = windowScale(window_);
  const int w = std::max(1, rect.width / s), h = std::max(1, rect.height / s);
  logicalWidth_ = w;
  logicalHeight_ = h;
  if (view_) gtk_widget_set_size_request(view_, w, h);
  gtk_window_resize(GTK_WINDOW(window_), w, h);
  gtk_window_move(GTK_WINDOW(window_), rect.x / s, rect.y / s);
}

void PopoverView::resizeLogical(double width, double height) {
  const int w = std::max(1, static_cast<int>(std::lround(width)));
  const int h = std::max(1, static_cast<int>(std::lround(height)));
  logicalWidth_ = w;
  logicalHeight_ = h;
  if (view_) gtk_widget_set_size_request(view_, w, h);
  gtk_window_resize(GTK_WINDOW(window_), w, h);
}

void PopoverView::show() {
  if (releaseTimer_) {
    g_source_remove(releaseTimer_);
    releaseTimer_ = 0;
  }
  if (released_) {
    // The page comes back first, in a new view; the window shows once the page says it has drawn its data.
    released_ = false;
    showPending_ = true;
    showTime_ = gtk_get_current_event_time();
    createView();
    // A page that never says it is ready (it failed to load) must not keep the window away for good.
    pendingTimer_ = g_timeout_add_seconds(3, +[](gpointer data) -> gboolean {
      auto* self = static_cast<PopoverView*>(data);
      self->pendingTimer_ = 0;
      self->pageReady();
      return G_SOURCE_REMOVE;
    }, this);
    return;
  }
  if (showPending_) return;  // still loading: it shows when the page is ready
  gtk_widget_show(window_);
  gtk_window_present_with_time(GTK_WINDOW(window_), gtk_get_current_event_time());
  gtk_widget_grab_focus(view_);
}

void PopoverView::pageReady() {
  if (pendingTimer_) {
    g_source_remove(pendingTimer_);
    pendingTimer_ = 0;
  }
  if (!showPending_) return;
  showPending_ = false;
  gtk_widget_show(window_);
  gtk_window_present_with_time(GTK_WINDOW(window_), showTime_);
  gtk_widget_grab_focus(view_);
}

void PopoverView::hide() {
  showPending_ = false;
  if (pendingTimer_) {
    g_source_remove(pendingTimer_);
    pendingTimer_ = 0;
  }
  gtk_widget_hide(window_);
  if (releaseTimer_) g_source_remove(releaseTimer_);
  releaseTimer_ = g_timeout_add_seconds(releaseAfterSeconds(), releaseTick, this);
}

gboolean PopoverView::releaseTick(gpointer data) {
  auto* self = static_cast<PopoverView*>(data);
  self->releaseTimer_ = 0;
  if (!gtk_widget_get_visible(self->window_) && !self->showPending_ && !self->released_ && self->view_) {
    gtk_widget_destroy(self->view_);
    self->view_ = nullptr;
    self->released_ = true;
    platform::diagnostic("janela: processo da página liberado depois de " + std::to_string(releaseAfterSeconds()) +
                         " s escondida");
  }
  return G_SOURCE_REMOVE;
}

bool PopoverView::visible() const { return gtk_widget_get_visible(window_) || showPending_; }

// The page follows the window's colour scheme; GTK's dark preference is what WebKit reports to it.
void PopoverView::setTheme(const std::optional<std::string>& theme) {
  theme_ = theme;
  const gboolean dark = theme ? (*theme == "dark") : systemPrefersDark_;
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
}

void PopoverView::setSystemDark(bool dark) {
  systemPrefersDark_ = dark ? TRUE : FALSE;
  if (!theme_) setTheme(std::nullopt);
}

void PopoverView::runScript(const std::string& script) {
  if (!showsOwnPage()) return;
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view_), script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace meterly::shell::gtkparts
