#pragma once
// The pieces of the GTK host, each owning its GTK objects; all of them live on the UI thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "host/gtk/gtk_host.hpp"

namespace meterly::shell::gtkparts {

int windowScale(GtkWidget* widget);
GdkMonitor* primaryMonitor();
// A monitor's bounds and work area in physical pixels.
MonitorArea monitorArea(GdkMonitor* monitor);

// The popover: an undecorated window holding the page, served from memory, with the bridge to the shell.
// GTK's own dark setting (the application preference or a theme whose name ends in "-dark"): the
// desktop's shade when no settings portal answers. Read before the popover sets the preference itself.
bool gtkPrefersDark();

class PopoverView {
 public:
  PopoverView(GtkHost& host, const DesktopEvents& events);
  ~PopoverView();
  PopoverView(const PopoverView&) = delete;
  PopoverView& operator=(const PopoverView&) = delete;

  std::optional<ScreenRect> rect() const;
  bool visible() const;
  void setRect(const ScreenRect& rect);
  void resizeLogical(double width, double height);
  void show();
  void hide();
  // The page has drawn its data: a showing that waited for the page to load again happens now.
  void pageReady();
  void setTheme(const std::optional<std::string>& theme);
  // The desktop's own shade, which the theme "system" follows (the same source as the widget's).
  void setSystemDark(bool dark);
  void runScript(const std::string& script);

 private:
  static void serve(WebKitURISchemeRequest* request, gpointer data);
  static gboolean decidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer data);
  static gboolean message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                          gpointer data);
  static gboolean focusIn(GtkWidget* widget, GdkEvent* event, gpointer data);
  static gboolean focusOut(GtkWidget* widget, GdkEvent* event, gpointer data);
  bool showsOwnPage() const;
  static gboolean writePageText(gpointer data);
  static gboolean releaseTick(gpointer data);
  void createView();

  GtkHost& host_;
  const DesktopEvents& events_;
  GtkWidget* window_ = nullptr;
  GtkWidget* view_ = nullptr;
  gboolean systemPrefersDark_ = FALSE;
  std::optional<std::string> theme_;  // the page's choice; none follows the system
  std::string probePath_;
  guint releaseTimer_ = 0;   // runs while the window is hidden
  bool released_ = false;    // the web process was given back; the next showing loads the page first
  bool showPending_ = false;  // a showing waits for the page to be ready
  guint32 showTime_ = 0;
  guint pendingTimer_ = 0;  // shows the window anyway when the page does not say it is ready
  int logicalWidth_, logicalHeight_;  // the page's size, kept for a view made again
};

// The tray icon: a StatusNotifierItem while a watcher is on the session bus, an XEmbed icon otherwise.
class TrayIcon {
 public:
  explicit TrayIcon(const DesktopEvents& events);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // The icon at each side it is drawn at, smallest first.
  void setImages(std::vector<RgbaImage> images);
  void setTooltip(const std::string& text);
  // The icon's rectangle, or the point of the last click reported through the bus.
  std::optional<ScreenRect> lastKnownRect() const;

  struct Bus;

 private:
  void showFallback(bool shown);
  void popupMenuAt(int x, int y);
  static void watcherAppeared(GDBusConnection* connection, const gchar* name, const gchar* owner, gpointer data);
  static void watcherVanished(GDBusConnection* connection, const gchar* name, gpointer data);
  static void registered(GObject* source, GAsyncResult* result, gpointer data);
  static void methodCall(GDBusConnection* connection, const gchar* sender, const gchar* path,
                         const gchar* interface, const gchar* method, GVariant* parameters,
                         GDBusMethodInvocation* invocation, gpointer data);
  static GVariant* getProperty(GDBusConnection* connection, const gchar* sender, const gchar* path,
                               const gchar* interface, const gchar* property, GError** error, gpointer data);
  static gboolean fallbackReleased(GtkStatusIcon* icon, GdkEventButton* event, gpointer data);
  static void fallbackMenu(GtkStatusIcon* icon, guint button, guint time, gpointer data);
  void emitSignal(const char* name);
  GVariant* pixmapVariant() const;

  const DesktopEvents& events_;
  GtkWidget* menu_ = nullptr;
  GtkStatusIcon* fallback_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  struct _DbusmenuServer* menuServer_ = nullptr;  // the item's Menu
  std::string busName_;
  guint ownerId_ = 0;
  guint objectId_ = 0;
  guint watchId_ = 0;
  bool onBus_ = false;  // registered with a watcher
  std::vector<RgbaImage> images_;
  // The XEmbed icon's image: the smallest drawn at least as large as the size the tray gives it.
  const RgbaImage* fallbackImage() const;
  void showFallbackImage();
  static gboolean fallbackResized(GtkStatusIcon* icon, gint size, gpointer data);
  std::string tooltip_ = "Meterly";
  std::optional<ScreenRect> lastClick_;
};

// The taskbar widget: an opaque chip that never takes the focus, a dock at the bottom right of the primary
// monitor's work area that reserves its own rectangle.
class WidgetWindow {
 public:
  explicit WidgetWindow(const DesktopEvents& events);
  ~WidgetWindow();
  WidgetWindow(const WidgetWindow&) = delete;
  WidgetWindow& operator=(const WidgetWindow&) = delete;

  // `light`: the frame was drawn for a light desktop, and the chip's background is light.
  void present(const WidgetImage& image, bool light);
  void destroy();
  // The monitor's area with the chip's own strut given back to the work area, wherever the window manager
  // took it out: the panel's strip and the chip's place are measured without it.
  MonitorArea withoutOwnStrut(MonitorArea area) const;
  // The monitors or the work area changed: the next frame measures its place again.
  void desktopChanged();

 private:
  void reserve(const MonitorArea& area, bool onTop);
  static gboolean draw(GtkWidget* widget, cairo_t* cr, gpointer data);
  static gboolean released(GtkWidget* widget, GdkEventButton* event, gpointer data);

  const DesktopEvents& events_;
  GtkWidget* window_ = nullptr;
  cairo_surface_t* surface_ = nullptr;
  bool light_ = false;
  ScreenRect placed_{};  // where the window was put, in physical pixels
  bool strutSet_ = false, strutOnTop_ = false;
  std::optional<MonitorArea> area_;  // the primary monitor's, as last asked
};

}  // namespace meterly::shell::gtkparts
