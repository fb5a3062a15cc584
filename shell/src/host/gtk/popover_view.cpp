// The popover window and its page, in the popover's own process. The page's files are compiled into the
// program and served on the meterly:// scheme with the content security policy as a header; nothing is read
// from disk or the network. The page reaches the tray's process through one script message handler with
// replies, which this process passes on over the socket; the tray reaches the page by sending the call of
// its event entry point, which this process evaluates.
#include "host/gtk/popover_view.hpp"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "host/gtk/frame_channel.hpp"
#include "host/page_files.hpp"
#include "util/json_types.hpp"

namespace meterly::shell {
namespace {

constexpr const char* kScheme = "meterly";
// The closing slash is part of the prefix test, so an address whose host merely begins with "app"
// does not match.
constexpr std::string_view kOrigin = "meterly://app/";
constexpr const char* kStartPage = "meterly://app/index.html";
// The starting size in logical pixels; setRect and resizeLogical replace it later.
constexpr int kLogicalWidth = 360;
constexpr int kLogicalHeight = 520;

// A failure is only logged; the page is not told.
void openInBrowser(const char* uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    g_warning("meterly: the browser could not be opened: %s", error ? error->message : "");
    g_clear_error(&error);
  }
}

int windowScale(GtkWidget* widget) { return std::max(1, gtk_widget_get_scale_factor(widget)); }

int intMember(const Json& message, const char* key, int fallback) {
  const auto it = message.find(key);
  return it != message.end() && it->is_number_integer() ? it->get<int>() : fallback;
}

// A page's reply on its way: the message it answers, and the script context the answer is made in.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

class PopoverView {
 public:
  // Lives as long as the process: its end is the process's end.
  explicit PopoverView(int fd);
  PopoverView(const PopoverView&) = delete;
  PopoverView& operator=(const PopoverView&) = delete;

 private:
  void received(const std::string& text);
  bool send(const Json& message) { return channel_.send(message.dump(-1, ' ', false, Json::error_handler_t::replace)); }
  void place(int x, int y, int width, int height);
  void resizeLogical(int width, int height);
  void show(guint32 time);
  void hide();
  void pageReady();
  void setTheme(const std::optional<std::string>& theme);
  void runScript(const std::string& script);
  void answer(const Json& message);
  bool showsOwnPage() const;
  void createView();

  static void serve(WebKitURISchemeRequest* request, gpointer data);
  static gboolean decidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer data);
  static gboolean message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                          gpointer data);
  static gboolean focusIn(GtkWidget* widget, GdkEvent* event, gpointer data);
  static gboolean focusOut(GtkWidget* widget, GdkEvent* event, gpointer data);
  static gboolean deleted(GtkWidget* widget, GdkEvent* event, gpointer data);
  static gboolean writePageText(gpointer data);

  FrameChannel channel_;
  GtkWidget* window_ = nullptr;
  GtkWidget* view_ = nullptr;
  gboolean systemPrefersDark_ = FALSE;
  std::optional<std::string> theme_;  // the page's choice; none follows the system
  std::string probePath_;
  bool pageReady_ = false;    // the page said it has drawn its data
  bool showPending_ = false;  // a showing waits for the page to be ready
  guint32 showTime_ = 0;
  long long showing_ = 0;  // the tray's number of the latest showing, which "focus" and "closed" carry back
  guint pendingTimer_ = 0;  // shows the window anyway when the page does not say it is ready
  int logicalWidth_ = kLogicalWidth, logicalHeight_ = kLogicalHeight;
  std::map<long long, PendingReply> replies_;
  long long nextReply_ = 1;
};

PopoverView::PopoverView(int fd)
    : channel_(
          fd, [this](std::string text) { received(text); },
          [] {
            // The tray's process closed its end (it gives the popover back, or it ended): so does this one.
            gtk_main_quit();
          }) {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean preferDark = FALSE;
  if (settings) g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, nullptr);
  systemPrefersDark_ = preferDark;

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
  g_signal_connect(window_, "delete-event", G_CALLBACK(deleted), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(focusIn), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(focusOut), this);
  gtk_window_set_default_size(window, logicalWidth_, logicalHeight_);
  createView();
  gtk_widget_realize(window_);

  // The desktop tests read what the page shows from a file they name; the app itself never sets this.
  if (const char* probe = std::getenv("METERLY_PAGE_TEXT_FILE"); probe && *probe) {
    probePath_ = probe;
    g_timeout_add(500, writePageText, this);
  }
}

// The web view on a context of its own (ephemeral), loading the page.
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

void PopoverView::received(const std::string& text) {
  const Json message = Json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  const auto kind = message.value("t", std::string());
  if (kind == "script") {
    runScript(message.value("script", std::string()));
  } else if (kind == "reply") {
    answer(message);
  } else if (kind == "place") {
    place(intMember(message, "x", 0), intMember(message, "y", 0), intMember(message, "w", 1), intMember(message, "h", 1));
  } else if (kind == "size") {
    resizeLogical(intMember(message, "w", kLogicalWidth), intMember(message, "h", kLogicalHeight));
  } else if (kind == "show") {
    showing_ = message.value("showing", 0LL);
    const auto time = message.find("time");
    show(time != message.end() && time->is_number_unsigned() ? time->get<guint32>() : GDK_CURRENT_TIME);
  } else if (kind == "hide") {
    hide();
  } else if (kind == "ready") {
    pageReady();
  } else if (kind == "theme") {
    const auto theme = message.find("theme");
    setTheme(theme != message.end() && theme->is_string() ? std::optional(theme->get<std::string>()) : std::nullopt);
  } else if (kind == "dark") {
    systemPrefersDark_ = message.value("dark", false) ? TRUE : FALSE;
    if (!theme_) setTheme(std::nullopt);
  }
}

gboolean PopoverView::writePageText(gpointer data) {
  auto* self = static_cast<PopoverView*>(data);
  // Skips this turn but keeps the timer, so writing begins once the page is there.
  if (!self->showsOwnPage()) return G_SOURCE_CONTINUE;
  webkit_web_view_evaluate_javascript(
      WEBKIT_WEB_VIEW(self->view_), "document.body.textContent", -1, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer target) {
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        // A failed evaluation writes nothing; the next tick, half a second later, tries again.
        if (!value) return;
        char* text = jsc_value_to_string(value);
        const std::string path = static_cast<PopoverView*>(target)->probePath_;
        const std::string partial = path + ".part";
        // Written beside the target and then renamed over it, so a reader finds either the old
        // text or the new one, never half a file.
        if (g_file_set_contents(partial.c_str(), text, -1, nullptr)) g_rename(partial.c_str(), path.c_str());
        g_free(text);
        g_object_unref(value);
      },
      self);
  return G_SOURCE_CONTINUE;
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
  // No free function is passed: the stream reads the embedded bytes in place, without a copy, so
  // they must stay valid until WebKit has read them.
  GInputStream* stream = g_memory_input_stream_new_from_data(file->bytes.data(),
                                                             static_cast<gssize>(file->bytes.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->bytes.size()));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, pageContentType(file->name));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", kPageContentSecurityPolicy);
  // The response takes over the headers, which is why only the response and the stream are
  // released below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Only the page itself loads in the view. A link the user clicks to an outside web address opens in the
// user's browser; every other navigation, scheme and new window is refused.
gboolean PopoverView::decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
  // FALSE leaves responses to WebKit's default handling. The cast below fits only the two
  // remaining kinds, navigation and new window.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  // Lets through the first load and navigation by the page itself. A clicked link to the page's
  // own scheme falls through, fails isWebAddress and is ignored.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.rfind(kOrigin, 0) == 0 &&
      webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Asking for a user gesture keeps a script from launching the browser by itself. The view
  // ignores the navigation whether or not the browser opens.
  if (webkit_navigation_action_is_user_gesture(action) && isWebAddress(uri)) openInBrowser(uri.c_str());
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// False as well before the first load, when the view has no address. Messages, scripts and the
// page text all depend on this check.
bool PopoverView::showsOwnPage() const {
  const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view_));
  return uri && std::string_view(uri).rfind(kOrigin, 0) == 0;
}

// What the page posts goes to the tray's process as it is (it reads it there); the reply waits here.
gboolean PopoverView::message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer data) {
  auto* self = static_cast<PopoverView*>(data);
  if (!self->showsOwnPage()) {
    webkit_script_message_reply_return_error_message(reply, "origem recusada");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "mensagem inválida");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  const long long id = self->nextReply_++;
  JSCContext* context = jsc_value_get_context(value);
  const bool sent = self->send(Json{{"t", "message"}, {"id", id}, {"text", text}});
  g_free(text);
  if (!sent) {
    // Too large to pass on (or the tray is gone): the page hears so now, not never.
    webkit_script_message_reply_return_error_message(reply, "mensagem grande demais");
    return TRUE;
  }
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  self->replies_.emplace(id, PendingReply{reply, context});
  return TRUE;
}

void PopoverView::answer(const Json& message) {
  const auto id = message.find("id");
  if (id == message.end() || !id->is_number_integer()) return;
  const auto it = replies_.find(id->get<long long>());
  if (it == replies_.end()) return;
  const PendingReply pending = it->second;
  replies_.erase(it);
  if (const auto value = message.find("value"); value != message.end() && value->is_string()) {
    JSCValue* result = jsc_value_new_string(pending.context, value->get_ref<const std::string&>().c_str());
    webkit_script_message_reply_return_value(pending.reply, result);
    g_object_unref(result);
  } else {
    webkit_script_message_reply_return_error_message(pending.reply, message.value("error", std::string()).c_str());
  }
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.context);
}

gboolean PopoverView::focusIn(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<PopoverView*>(data);
  self->send(Json{{"t", "focus"}, {"in", true}, {"showing", self->showing_}});
  return FALSE;
}

gboolean PopoverView::focusOut(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<PopoverView*>(data);
  self->send(Json{{"t", "focus"}, {"in", false}, {"showing", self->showing_}});
  return FALSE;
}

// The window manager closed the window: it is hidden, as the tray would hide it, and the tray is told.
gboolean PopoverView::deleted(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<PopoverView*>(data);
  self->hide();
  self->send(Json{{"t", "closed"}, {"showing", self->showing_}});
  return TRUE;
}

void PopoverView::place(int x, int y, int width, int height) {
  const int s = windowScale(window_);
  const int w = std::max(1, width / s), h = std::max(1, height / s);
  logicalWidth_ = w;
  logicalHeight_ = h;
  gtk_widget_set_size_request(view_, w, h);
  gtk_window_resize(GTK_WINDOW(window_), w, h);
  gtk_window_move(GTK_WINDOW(window_), x / s, y / s);
}

void PopoverView::resizeLogical(int width, int height) {
  logicalWidth_ = std::max(1, width);
  logicalHeight_ = std::max(1, height);
  gtk_widget_set_size_request(view_, logicalWidth_, logicalHeight_);
  gtk_window_resize(GTK_WINDOW(window_), logicalWidth_, logicalHeight_);
}

// Before the page has drawn its data the window waits for it, so no blank frame shows; a page that never
// says it is ready (it failed to load) must not keep the window away for good.
void PopoverView::show(guint32 time) {
  if (!pageReady_) {
    showTime_ = time;
    if (showPending_) return;
    showPending_ = true;
    pendingTimer_ = g_timeout_add_seconds(3, +[](gpointer data) -> gboolean {
      auto* self = static_cast<PopoverView*>(data);
      self->pendingTimer_ = 0;
      self->pageReady();
      return G_SOURCE_REMOVE;
    }, this);
    return;
  }
  gtk_widget_show(window_);
  gtk_window_present_with_time(GTK_WINDOW(window_), time);
  gtk_widget_grab_focus(view_);
}

void PopoverView::pageReady() {
  pageReady_ = true;
  if (pendingTimer_) {
    g_source_remove(pendingTimer_);
    pendingTimer_ = 0;
  }
  if (!showPending_) return;
  showPending_ = false;
  show(showTime_);
}

void PopoverView::hide() {
  showPending_ = false;
  if (pendingTimer_) {
    g_source_remove(pendingTimer_);
    pendingTimer_ = 0;
  }
  gtk_widget_hide(window_);
}

// The page follows the window's colour scheme; GTK's dark preference is what WebKit reports to it.
void PopoverView::setTheme(const std::optional<std::string>& theme) {
  theme_ = theme;
  const gboolean dark = theme ? (*theme == "dark") : systemPrefersDark_;
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
}

void PopoverView::runScript(const std::string& script) {
  if (!showsOwnPage()) return;
  // No callback is given, so the script's result and any error in it are ignored.
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view_), script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

bool isWebAddress(const std::string& uri) {
  for (const unsigned char c : uri) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  const bool ok = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) &&
                  host && *host;
  g_uri_unref(parsed);
  return ok;
}

int runPopoverProcess(int fd) {
  // Lives until the process ends: the end of the loop is the end of the process, and nothing of it needs
  // tearing down first.
  new PopoverView(fd);
  gtk_main();
  return 0;
}

}  // namespace meterly::shell
