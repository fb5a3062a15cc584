#pragma once
// The pieces of the GTK host, each owning its GTK objects; all of them live on the UI thread.
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>

#include "host/gtk/frame_channel.hpp"
#include "host/gtk/gtk_host.hpp"

namespace meterly::shell::gtkparts {

int windowScale(GtkWidget* widget);
GdkMonitor* primaryMonitor();
// A monitor's bounds and work area in physical pixels.
MonitorArea monitorArea(GdkMonitor* monitor);

// GTK's own dark setting (the application preference or a theme whose name ends in "-dark"): the
// desktop's shade when no settings portal answers.
bool gtkPrefersDark();

// The popover, seen from the tray: a process of its own (popover_view.hpp) that holds the window and the page,
// started with the app so that the first opening is quick, and ended once the popover stayed hidden a while,
// so a tray that sits unopened holds no web view at all. The next opening starts it again and shows the
// window once the page has drawn its data. Where the window is, whether it shows and the page's theme are
// kept here, so they hold across a new process and are answered without asking it.
class PopoverProcess {
 public:
  PopoverProcess(GtkHost& host, const DesktopEvents& events, PopoverLaunch launch);
  ~PopoverProcess();
  PopoverProcess(const PopoverProcess&) = delete;
  PopoverProcess& operator=(const PopoverProcess&) = delete;

  std::optional<ScreenRect> rect() const { return rect_; }
  bool visible() const { return shown_; }
  void setRect(const ScreenRect& rect);
  void resizeLogical(double width, double height);
  void show();
  void hide();
  // The page has drawn its data: a showing that waited for it happens now.
  void pageReady();
  void setTheme(const std::optional<std::string>& theme);
  // The desktop's own shade, which the theme "system" follows (the same source as the widget's).
  void setSystemDark(bool dark);
  void runScript(const std::string& script);
  // Ends the popover's process and those still leaving, and waits for them: for a program about to become
  // another, after the main loop ended.
  void endNow();

 private:
  bool start();
  // `failed`: the process ended on its own, and how goes to the log once it is reaped.
  void stop(bool failed = false);
  bool send(const Json& message);
  void received(const std::string& text);
  void armRelease();
  void followTheme() const;
  static gboolean releaseTick(gpointer data);

  GtkHost& host_;
  const DesktopEvents& events_;
  PopoverLaunch launch_;
  GSubprocess* process_ = nullptr;
  std::unique_ptr<FrameChannel> channel_;
  unsigned generation_ = 0;  // which process a reply was asked by
  unsigned readyFrom_ = 0;   // the process whose page last said it is ready
  ScreenRect rect_;
  bool placed_ = false;  // rect_ was set by the placement, not only sized
  bool shown_ = false;
  long long showing_ = 0;  // the number of the latest showing
  bool dark_ = false;
  std::optional<std::string> theme_;
  guint releaseTimer_ = 0;  // runs while the popover is hidden
  guint32 lastShowTime_ = 0;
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
