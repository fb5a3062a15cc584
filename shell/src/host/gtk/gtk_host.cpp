/*
 * Runs the shell's desktop side on GLib's main loop, owning the popover's process, the tray icon
 * and the widget window and passing calls on to them. Work from other threads enters through one
 * locked queue, which an idle source empties in order on the UI thread. Facts about the desktop
 * flow the other way: signals, an X11 property filter, a slow timer and D-Bus messages update
 * atomics that other threads can read without touching GTK, and a change is reported through the
 * desktop events. The three parts exist only after `start`, and until then calls meant for them do
 * nothing. Callbacks hold a bare pointer to the Impl, so the destructor detaches the watches
 * first.
 */
#include "host/gtk/gtk_host.hpp"

#include <gtk/gtk.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <tuple>
#include <vector>

#include "host/gtk/gtk_parts.hpp"
#include "render/tray_icon.hpp"

namespace meterly::shell {

// ---- helpers shared by the parts ----

std::string eventScript(const std::string& event, const Json& payload) {
  // Non-ASCII characters are written as escapes and invalid UTF-8 is replaced instead of throwing,
  // so the text can stand inside a script. Event "x" with {"a":1} ends in `emit("x",{"a":1});`,
  // and the leading test makes the script do nothing on a page that has not set up
  // `window.__meterly`.
  const auto encode = [](const Json& value) { return value.dump(-1, ' ', true, Json::error_handler_t::replace); };
  return "window.__meterly&&window.__meterly.emit(" + encode(Json(event)) + "," + encode(payload) + ");";
}

namespace gtkparts {

bool gtkPrefersDark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean preferDark = FALSE;
  gchar* theme = nullptr;
  // The theme name comes back as a copy that this function owns, hence the g_free below.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name", &theme, nullptr);
  gchar* lower = theme ? g_ascii_strdown(theme, -1) : nullptr;
  // Lowercased first, so "Adwaita-dark" and "Yaru-Dark" both count as dark; plain "Adwaita" leaves
  // the decision to the prefer-dark flag.
  const bool darkTheme = lower && g_str_has_suffix(lower, "-dark");
  g_free(lower);
  g_free(theme);
  return preferDark || darkTheme;
}

int windowScale(GtkWidget* widget) { return std::max(1, gtk_widget_get_scale_factor(widget)); }

GdkMonitor* primaryMonitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return nullptr;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // Some desktops name no primary monitor; the first one stands in, and null is left for a display
  // without monitors.
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

MonitorArea monitorArea(GdkMonitor* monitor) {
  GdkRectangle geometry{}, work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const int s = std::max(1, gdk_monitor_get_scale_factor(monitor));
  // GDK measures in logical units, while the shell's rectangles are in physical pixels: a
  // 1920x1080 monitor at scale 2 becomes 3840x2160, and a work area starting at y 27 starts at 54.
  const auto physical = [s](const GdkRectangle& r) { return ScreenRect{r.x * s, r.y * s, r.width * s, r.height * s}; };
  return MonitorArea{physical(geometry), physical(work), static_cast<double>(s)};
}

}  // namespace gtkparts

using namespace gtkparts;

// ---- the host ----

struct GtkHost::Impl {
  PopoverLaunch popoverLaunch;  // how the popover's process is started
  DesktopEvents events;
  GtkApplication* application = nullptr;
  std::atomic<int> exitCode{0};
  std::optional<std::filesystem::path> restartWith;  // UI thread

  // Work for the UI thread, run in the order it was queued by one idle source at a time.
  std::mutex queueMutex;
  std::deque<UiWork> queue;
  // Guarded by `queueMutex` like the queue: true from the moment a drain source is added until a
  // drain finds the queue empty.
  bool drainScheduled = false;

  std::unique_ptr<PopoverProcess> popover;
  std::unique_ptr<TrayIcon> tray;
  std::unique_ptr<WidgetWindow> widget;

  // Facts about the desktop the widget task asks for from its own thread, refreshed on the UI thread.
  std::atomic<bool> hasPanel{false};
  // In physical pixels, like the rectangles it is worked out from.
  std::atomic<std::uint32_t> panelHeight{0};
  std::atomic<float> panelScale{1.0f};
  std::atomic<bool> light{false};
  std::atomic<bool> composited{true};  // a compositing manager blends the popover's transparent corners
  bool gtkDark = false;  // GTK's dark setting at start, before the popover sets it
  std::atomic<bool> animations{true};
  guint factsTimer = 0;
  // Non-zero while a read of the facts is waiting to run.
  guint factsIdle = 0;
  // Stays None where the root window is not an X11 one.
  Atom workAreaAtom = None;
  bool watchingFacts = false;
  GDBusConnection* bus = nullptr;
  guint portalSubscription = 0;
  guint notificationSubscription = 0;
  std::vector<guint32> notifications;  // ids of the notifications this app sent
  GtkHost* host = nullptr;

  static gboolean drain(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // A bounded batch per turn, so a flood of work never starves input and drawing.
    for (int i = 0; i < 64; ++i) {
      UiWork work;
      {
        std::lock_guard lock(self->queueMutex);
        if (self->queue.empty()) {
          // Cleared under the same lock that saw the queue empty: the next post then finds false
          // and adds a new source. Cleared outside it, a post in between could stay queued with
          // nothing to run it.
          self->drainScheduled = false;
          return G_SOURCE_REMOVE;
        }
        work = std::move(self->queue.front());
        self->queue.pop_front();
      }
      // The lock is released by now, so the work may itself call runOnUiThread without waiting on
      // its own thread.
      try {
        work(*self->host);
      } catch (...) {
        // A piece of work that failed is dropped; nothing thrown may unwind through GLib's main loop.
      }
    }
    // The source stays for another turn: of 100 queued pieces, 64 run now and 36 in the next turn,
    // which then finds the queue empty and ends the source.
    return G_SOURCE_CONTINUE;
  }

  void readDesktopFacts() {
    if (widget) widget->desktopChanged();
    // Taken before the read, so a timer tick that finds the same four values raises no event. The
    // shade is not among them, since useShade reports that itself.
    const auto before = std::make_tuple(hasPanel.load(), panelHeight.load(), panelScale.load(), animations.load());
    readFacts();
    if (std::make_tuple(hasPanel.load(), panelHeight.load(), panelScale.load(), animations.load()) != before &&
        events.desktopChanged) {
      events.desktopChanged();
    }
  }

  void readFacts() {
    if (GdkMonitor* monitor = primaryMonitor()) {
      // `start` reads the facts before the widget exists, so the first read takes the monitor's
      // area as it is.
      const MonitorArea area = widget ? widget->withoutOwnStrut(monitorArea(monitor)) : monitorArea(monitor);
      const int s = static_cast<int>(area.scale);
      // A panel shows as the strip between the monitor's edge and its work area; without one that can be
      // read, the widget takes the height of a usual panel.
      const int top = area.workArea.y - area.bounds.y;
      const int bottom = (area.bounds.y + area.bounds.height) - (area.workArea.y + area.workArea.height);
      const int strip = std::max(top, bottom);
      // At scale 1, bounds of 1080 pixels with a work area from y 27 to the bottom give top 27 and
      // bottom 0, so the height is 27. A strip of 0 or one above 128 falls back to 40. At scale 2
      // the limit is 256 and the fallback 80.
      panelHeight = static_cast<std::uint32_t>(strip > 0 && strip <= 128 * s ? strip : 40 * s);
      panelScale = static_cast<float>(area.scale);
      // Set after the height and the scale, so another thread that sees the first true also finds
      // those two filled in.
      hasPanel = true;
    } else {
      // The height and scale keep their last values, but panelMetrics answers nothing while this
      // is false.
      hasPanel = false;
    }
    gboolean enable = TRUE;
    g_object_get(gtk_settings_get_default(), "gtk-enable-animations", &enable, nullptr);
    animations = enable != FALSE;
  }

  static gboolean factsTick(gpointer data) {
    static_cast<Impl*>(data)->readDesktopFacts();
    return G_SOURCE_CONTINUE;
  }

  // Several changes at once (a panel moving changes the work area and the monitors) make one read.
  void factsChanged() {
    // The waiting read covers this change as well, since it looks at the desktop only when it
    // runs.
    if (factsIdle) return;
    factsIdle = g_idle_add(+[](gpointer data) -> gboolean {
      auto* self = static_cast<Impl*>(data);
      // Cleared before the read, so a change signalled during it queues another one, and the
      // destructor does not try to remove a source that has ended.
      self->factsIdle = 0;
      self->readDesktopFacts();
      return G_SOURCE_REMOVE;
    }, this);
  }

  void watchDesktopFacts() {
    const auto changed = +[](gpointer, gpointer data) { static_cast<Impl*>(data)->factsChanged(); };
    if (GdkScreen* screen = gdk_screen_get_default()) {
      g_signal_connect(screen, "monitors-changed", G_CALLBACK(changed), this);
      g_signal_connect(screen, "size-changed", G_CALLBACK(changed), this);
      GdkWindow* root = gdk_screen_get_root_window(screen);
      // Only an X11 root window carries the work-area property; elsewhere the screen signals, the
      // animation setting and the timer remain.
      if (root && GDK_IS_X11_WINDOW(root)) {
        workAreaAtom = gdk_x11_get_xatom_by_name_for_display(gdk_window_get_display(root), "_NET_WORKAREA");
        // Added to the events already selected, since replacing the mask would drop those. Without
        // the property flag the X server would not report changes of the work area.
        gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
        gdk_window_add_filter(root, rootFilter, this);
      }
    }
    g_signal_connect(gtk_settings_get_default(), "notify::gtk-enable-animations",
                     G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) { static_cast<Impl*>(data)->factsChanged(); }),
                     this);
    watchingFacts = true;
  }

  void unwatchDesktopFacts() {
    // Nothing was connected if `start` never ran.
    if (!watchingFacts) return;
    watchingFacts = false;
    if (GdkScreen* screen = gdk_screen_get_default()) {
      // Matches by the data pointer, so it also takes off the `composited-changed` handler, which
      // `start` connects with the same one.
      g_signal_handlers_disconnect_by_data(screen, this);
      if (GdkWindow* root = gdk_screen_get_root_window(screen); root && GDK_IS_X11_WINDOW(root)) {
        gdk_window_remove_filter(root, rootFilter, this);
      }
    }
    g_signal_handlers_disconnect_by_data(gtk_settings_get_default(), this);
  }

  static GdkFilterReturn rootFilter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const auto* event = static_cast<const XEvent*>(xevent);
    if (event->type == PropertyNotify && event->xproperty.atom == self->workAreaAtom) self->factsChanged();
    // The event is passed on in every case: the filter only listens, and GDK still has to handle
    // it.
    return GDK_FILTER_CONTINUE;
  }

  // One shade for the widget and for the page's theme "system": the settings portal's colour-scheme
  // preference (1 prefers dark, 2 prefers light), or GTK's own dark setting where the portal has none (0) or
  // does not answer.
  void takeColourScheme(GVariant* value) {
    // Takes over the caller's reference and gives it up on every path. The portal's `Read` wraps
    // its answer in one variant more than the change signal does, so the loop peels off whatever
    // layers are left.
    while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
      GVariant* inner = g_variant_get_variant(value);
      g_variant_unref(value);
      value = inner;
    }
    // A value of another type leaves the shade as it was.
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
      const guint32 scheme = g_variant_get_uint32(value);
      useShade(scheme == 1 ? true : scheme == 2 ? false : gtkDark);
    }
    if (value) g_variant_unref(value);
  }

  void useShade(bool dark) {
    // `exchange` returns the old value: with `light` true, a first dark report stores false and
    // gets true back, so it counts as a change; the same report again gets false back and does
    // not. The popover is told either way.
    const bool changed = light.exchange(!dark) != !dark;
    if (popover) popover->setSystemDark(dark);
    if (changed && events.desktopChanged) events.desktopChanged();
  }

  static void colourSchemeRead(GObject* source, GAsyncResult* result, gpointer data) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    // With no portal, or no answer in time, the shade taken from GTK in `start` stays in force.
    if (!reply) return;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // The value is a reference of its own, which takeColourScheme releases; only the reply is left
    // to release here.
    static_cast<Impl*>(data)->takeColourScheme(value);
    g_variant_unref(reply);
  }

  static void settingChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                             GVariant* parameters, gpointer data) {
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // The two strings are borrowed from `parameters` and must not be freed, while the value is a
    // new reference. That is why the branch for other settings releases it.
    g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
    if (g_strcmp0(ns, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0) {
      static_cast<Impl*>(data)->takeColourScheme(value);
    } else if (value) {
      g_variant_unref(value);
    }
  }

  static void notificationSent(GObject* source, GAsyncResult* result, gpointer data) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (!reply) return;
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    auto& sent = static_cast<Impl*>(data)->notifications;
    sent.push_back(id);
    // Keeps the latest 32 ids: the 33rd pushes out the oldest, and a click on that notification is
    // then ignored.
    if (sent.size() > 32) sent.erase(sent.begin());
  }

  // A click on one of this app's notifications opens the popover at the tray icon.
  static void notificationAction(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* parameters, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    // The service announces clicks on other programs' notifications too, so ids that are not in
    // the list are passed over.
    if (std::find(self->notifications.begin(), self->notifications.end(), id) == self->notifications.end()) return;
    if (g_strcmp0(action, "default") == 0 && self->events.trayClicked) {
      self->events.trayClicked(self->host->trayAnchor());
    }
  }

  void watchColourScheme() {
    // Without a session bus there is neither a portal to ask nor a service to notify: the shade
    // stays as `start` set it, and `notify` returns at once.
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    notificationSubscription = g_dbus_connection_signal_subscribe(
        bus, nullptr, "org.freedesktop.Notifications", "ActionInvoked", "/org/freedesktop/Notifications", nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, notificationAction, this, nullptr);
    // Subscribed before the current value is asked for, so a change made between the two is not
    // missed.
    portalSubscription = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings", "SettingChanged",
        "/org/freedesktop/portal/desktop", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, settingChanged, this, nullptr);
    // Asynchronous with a limit of two seconds, so a slow portal does not hold up the start.
    g_dbus_connection_call(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                           "org.freedesktop.portal.Settings", "Read",
                           g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, colourSchemeRead, this);
  }
};

GtkHost::GtkHost(PopoverLaunch popover) : impl_(std::make_unique<Impl>()) {
  // Construction only stores what it is given; GTK is not touched until `start`.
  impl_->host = this;
  impl_->popoverLaunch = std::move(popover);
}

GtkHost::~GtkHost() {
  if (impl_->factsTimer) g_source_remove(impl_->factsTimer);
  if (impl_->factsIdle) g_source_remove(impl_->factsIdle);
  impl_->unwatchDesktopFacts();
  if (impl_->bus) {
    if (impl_->portalSubscription) g_dbus_connection_signal_unsubscribe(impl_->bus, impl_->portalSubscription);
    if (impl_->notificationSubscription) {
      g_dbus_connection_signal_unsubscribe(impl_->bus, impl_->notificationSubscription);
    }
    g_object_unref(impl_->bus);
  }
}

void GtkHost::start(GtkApplication* application, DesktopEvents events) {
  Impl& s = *impl_;
  s.application = application;
  s.events = std::move(events);
  s.gtkDark = gtkPrefersDark();
  // A first shade from GTK, in force until the portal answers.
  s.light = !s.gtkDark;
  // Finding a monitor turns `hasPanel` from false to true, so `desktopChanged` can already run
  // here, before the popover, the tray icon and the widget exist. The events must therefore be
  // stored first.
  s.readDesktopFacts();
  // The facts are read again when the desktop says they changed: the monitors, the screen's size, the work
  // area (the root window's _NET_WORKAREA, which the window manager keeps) and GTK's animations setting. A
  // slow timer catches what no event announces; nothing polls the X server every few seconds.
  s.factsTimer = g_timeout_add_seconds(30, Impl::factsTick, &s);
  s.watchDesktopFacts();
  s.popover = std::make_unique<PopoverProcess>(*this, s.events, s.popoverLaunch);
  GdkScreen* screen = gdk_screen_get_default();
  s.composited = screen && gdk_screen_is_composited(screen);
  if (screen) {
    // A compositor that starts or stops while the app runs: the page redraws its corners to suit.
    g_signal_connect(screen, "composited-changed", G_CALLBACK(+[](GdkScreen* changed, gpointer data) {
                       auto* self = static_cast<Impl*>(data);
                       self->composited = gdk_screen_is_composited(changed);
                       self->host->emit("window-shape", Json{{"seeThrough", self->composited.load()}});
                     }),
                     &s);
  }
  s.watchColourScheme();  // its answer comes through the main loop, once the popover is there
  s.tray = std::make_unique<TrayIcon>(s.events);
  s.widget = std::make_unique<WidgetWindow>(s.events);
}

ScreenRect GtkHost::trayAnchor() const {
  if (impl_->tray) {
    if (const auto where = impl_->tray->lastKnownRect()) return *where;
  }
  if (GdkMonitor* monitor = primaryMonitor()) {
    const ScreenRect wa = monitorArea(monitor).workArea;
    // One pixel in the work area's bottom right corner stands in for an unknown icon position: a
    // 1920x1040 area at the origin gives (1919, 1039). With no monitor either, the anchor is an
    // empty rectangle.
    return ScreenRect{wa.x + wa.width - 1, wa.y + wa.height - 1, 1, 1};
  }
  return ScreenRect{};
}

int GtkHost::exitCode() const { return impl_->exitCode.load(); }

std::optional<std::filesystem::path> GtkHost::restartWith() const { return impl_->restartWith; }

void GtkHost::endPopover() {
  if (impl_->popover) impl_->popover->endNow();
}

void GtkHost::restart(const std::optional<std::filesystem::path>& executable) {
  // Stored before the exit, so it is in place when the main loop ends and restartWith is asked.
  impl_->restartWith = executable;
  exit(0);
}

void GtkHost::runOnUiThread(UiWork work) {
  Impl& s = *impl_;
  // Held over both the push and the test of the flag, so two threads posting at once add one
  // source between them.
  std::lock_guard lock(s.queueMutex);
  s.queue.push_back(std::move(work));
  if (!s.drainScheduled) {
    s.drainScheduled = true;
    // Default priority, above the usual idle one, keeps posted work from waiting behind redraws.
    // The work runs in a later turn of the loop even when posted from the UI thread, never inside
    // the caller.
    g_idle_add_full(G_PRIORITY_DEFAULT, Impl::drain, &s, nullptr);
  }
}

void GtkHost::emit(const std::string& event, const Json& payload) {
  // An event sent before the popover exists is dropped, not kept for later.
  if (impl_->popover) impl_->popover->runScript(eventScript(event, payload));
}

bool GtkHost::hasTrayIcon() const { return impl_->tray != nullptr; }

void GtkHost::setTrayImage(const RgbaImage& image) {
  if (impl_->tray) impl_->tray->setImages({image});
}

void GtkHost::setTrayImages(const std::vector<RgbaImage>& images) {
  if (impl_->tray) impl_->tray->setImages(images);
}

void GtkHost::setTrayTooltip(const std::string& text) {
  if (impl_->tray) impl_->tray->setTooltip(text);
}

std::optional<double> GtkHost::primaryMonitorScale() const {
  if (GdkMonitor* monitor = primaryMonitor()) return monitorArea(monitor).scale;
  return std::nullopt;
}

std::vector<MonitorArea> GtkHost::monitors() const {
  std::vector<MonitorArea> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) out.push_back(monitorArea(gdk_display_get_monitor(display, i)));
  return out;
}

std::optional<ScreenRect> GtkHost::popoverRect() const {
  if (!impl_->popover) return std::nullopt;
  return impl_->popover->rect();
}

bool GtkHost::popoverVisible() const { return impl_->popover && impl_->popover->visible(); }

void GtkHost::setPopoverRect(const ScreenRect& rect) {
  if (impl_->popover) impl_->popover->setRect(rect);
}

void GtkHost::resizePopoverLogical(double width, double height) {
  if (impl_->popover) impl_->popover->resizeLogical(width, height);
}

void GtkHost::showPopover() {
  if (impl_->popover) impl_->popover->show();
}

void GtkHost::hidePopover() {
  if (impl_->popover) impl_->popover->hide();
}

void GtkHost::popoverPageReady() {
  if (impl_->popover) impl_->popover->pageReady();
}

void GtkHost::setPopoverTheme(const std::optional<std::string>& theme) {
  if (impl_->popover) impl_->popover->setTheme(theme);
}

std::optional<PanelMetrics> GtkHost::panelMetrics() const {
  // Reads atomics alone, which lets the widget task call this from its own thread.
  if (!impl_->hasPanel.load()) return std::nullopt;
  return PanelMetrics{impl_->panelHeight.load(), impl_->panelScale.load()};
}

bool GtkHost::lightPanel() const { return impl_->light.load(); }

bool GtkHost::popoverSeeThrough() const { return impl_->composited.load(); }

bool GtkHost::systemAnimations() const { return impl_->animations.load(); }

void GtkHost::presentWidget(const WidgetImage& image) {
  if (impl_->widget) impl_->widget->present(image, impl_->light.load());
}

void GtkHost::destroyWidget() {
  if (impl_->widget) impl_->widget->destroy();
}

// The desktop's notification service over the session bus, with the app's picture. Bodies may hold markup
// for some servers, so the text is escaped: a service's window label must not turn into a link or a tag.
void GtkHost::notify(const std::string& title, const std::string& body) {
  Impl& s = *impl_;
  if (!s.bus) return;
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // Actions go in pairs, a key and then its label. "default" is the key for a click on the
  // notification itself, and the one notificationAction looks for.
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "Abrir o Meterly");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("com.norvane.meterly"));
  const RgbaImage picture = renderTrayIcon(3.0, 0, {1, 1, 1});
  // An empty picture is left out, and the notification goes without an image.
  if (picture.width > 0) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, picture.rgba.data(), picture.rgba.size(), 1);
    // The fields are width, height, bytes per row, alpha present, bits per sample, channels and
    // the pixels. At four bytes a pixel, a picture 64 wide has rows of 256 bytes. The pixels were
    // copied into the variant, so `picture` need not outlive the call.
    g_variant_builder_add(&hints, "{sv}", "image-data",
                          g_variant_new("(iiibii@ay)", static_cast<gint32>(picture.width),
                                        static_cast<gint32>(picture.height), static_cast<gint32>(picture.width * 4),
                                        TRUE, 8, 4, bytes));
  }
  // Only the body is escaped, since the title is plain text to the service.
  gchar* escaped = g_markup_escape_text(body.c_str(), -1);
  // The 0 replaces no earlier notification and the -1 leaves the display time to the server. The
  // message holds copies of the strings, so `escaped` can be freed while the call is still under
  // way; the id arrives later in notificationSent.
  g_dbus_connection_call(s.bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify",
                         g_variant_new("(susssasa{sv}i)", "Meterly", 0u, "", title.c_str(), escaped, &actions, &hints, -1),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, Impl::notificationSent, &s);
  g_free(escaped);
}

void GtkHost::exit(int code) {
  // Stored before quitting, so exitCode gives the right value once the main loop returns. Before
  // `start` there is no application to quit, and only the code is kept.
  impl_->exitCode = code;
  if (impl_->application) g_application_quit(G_APPLICATION(impl_->application));
}

}  // namespace meterly::shell
