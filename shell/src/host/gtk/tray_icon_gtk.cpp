// The tray icon. Current panels (KDE Plasma, GNOME with the AppIndicator extension, Waybar, XFCE's status
// plug-in) show StatusNotifierItems: the item is an object on the session bus that a watcher is told about,
// with the icon as pixels, a tooltip, and methods the panel calls on clicks. Where no watcher is on the bus,
// an XEmbed icon (GtkStatusIcon) docks in the older system trays instead; it steps aside when a watcher
// appears and comes back when it goes. The menu is the item's `Menu`, a com.canonical.dbusmenu object
// (Debian's libdbusmenu-glib), which the panels read and show on a right click; a host that calls ContextMenu
// instead, and the XEmbed icon, get the same entries as a GTK menu.
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <string>

#include "host/gtk/gtk_parts.hpp"
#include "host/tray_menu.hpp"
#include "platform/diagnostic_log.hpp"

namespace meterly::shell::gtkparts {
namespace {

// The watcher is given only the bus name, not this path, so the path has to be the one panels look
// for by convention. Signals go out from the same path, in emitSignal.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// Used twice and has to agree: the dbusmenu server exports the menu at this path, and the item's
// Menu property hands the same path to the panel.
constexpr const char* kMenuPath = "/MenuBar";

// The contract GDBus enforces for the item. Calls to members not listed here are turned away
// before methodCall or getProperty sees them, and each property's type must match the variant
// getProperty returns. A property added here needs a branch there, or reading it ends in the
// unknown property error.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Parsed on the first call and kept for the life of the process. The pointer returned belongs to
// the node, so callers must not free it, and the item's interface has to stay the first one in
// kItemXml.
GDBusInterfaceInfo* itemInterface() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  return node->interfaces[0];
}

// The image as a GdkPixbuf (straight RGBA, as the renderer gives it).
GdkPixbuf* toPixbuf(const RgbaImage& image) {
  // An image with no pixels gives null, which showFallbackImage takes as a reason to leave the
  // icon as it was.
  if (image.width == 0 || image.height == 0) return nullptr;
  // g_bytes_new copies the pixels and the pixbuf holds its own reference to the bytes, so the
  // result outlives both the image and the unref below. Rows are packed without padding: an image
  // 22 pixels wide has a stride of 88 bytes.
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                                static_cast<int>(image.height), static_cast<int>(image.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace

// Builds the GTK menu first, because the XEmbed icon and ContextMenu both open it, then the bus
// side. The order there matters: the object, its D-Bus menu and its name are set up before the
// watcher is watched, since a panel may read them as soon as the item is registered.
TrayIcon::TrayIcon(const DesktopEvents& events) : events_(events) {
  menu_ = gtk_menu_new();
  // A new widget's reference is floating; sinking it makes the menu this object's own, until the
  // destructor gives it back.
  g_object_ref_sink(menu_);
  for (const TrayMenuEntry& entry : kTrayMenu) {
    GtkWidget* item = gtk_menu_item_new_with_label(std::string(entry.label).c_str());
    // Stores the address of the table's own entry, not a copy. The loop variable must stay a
    // reference: taken by value, the pointer would dangle after each turn. The const_cast only
    // satisfies gpointer; the handler reads the entry as const.
    g_object_set_data(G_OBJECT(item), "meterly-entry", const_cast<TrayMenuEntry*>(&entry));
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* chosen, gpointer data) {
                       const auto* e = static_cast<const TrayMenuEntry*>(g_object_get_data(G_OBJECT(chosen), "meterly-entry"));
                       if (e) e->choose(static_cast<TrayIcon*>(data)->events_);
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    gtk_widget_show(item);
  }

  GError* busError = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &busError);
  // Without a session bus there is nothing to export or watch, so construction ends here with the
  // XEmbed icon, and the bus handles below are never set.
  if (!bus_) {
    platform::diagnostic(std::string("bandeja: sem barramento de sessão (") + (busError ? busError->message : "") +
                         "); ícone XEmbed");
    g_clear_error(&busError);
    showFallback(true);
    return;
  }
  // No setter is given because every property in kItemXml is read-only.
  static const GDBusInterfaceVTable vtable{methodCall, getProperty, nullptr, {}};
  // A result of 0 means the registration failed; emitSignal and the destructor both test for it.
  objectId_ = g_dbus_connection_register_object(bus_, kItemPath, itemInterface(), &vtable, this, nullptr, nullptr);
  // The same entries as the item's D-Bus menu, in the table's order.
  menuServer_ = dbusmenu_server_new(kMenuPath);
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  for (const TrayMenuEntry& entry : kTrayMenu) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, std::string(entry.label).c_str());
    g_object_set_data(G_OBJECT(item), "meterly-entry", const_cast<TrayMenuEntry*>(&entry));
    g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                     G_CALLBACK(+[](DbusmenuMenuitem* chosen, guint, gpointer data) {
                       const auto* e = static_cast<const TrayMenuEntry*>(g_object_get_data(G_OBJECT(chosen), "meterly-entry"));
                       if (e) e->choose(static_cast<TrayIcon*>(data)->events_);
                     }),
                     this);
    // The parent takes its own reference to the child, so the one from dbusmenu_menuitem_new is
    // dropped right after. The root is handed to the server in the same way.
    dbusmenu_menuitem_child_append(root, item);
    g_object_unref(item);
  }
  dbusmenu_server_set_root(menuServer_, root);
  g_object_unref(root);
  // The process number keeps the name unique among running programs: process 4321 owns
  // org.kde.StatusNotifierItem-4321-1. watcherAppeared sends this string, so it has to be set
  // before the watch starts.
  busName_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  ownerId_ = g_bus_own_name_on_connection(bus_, busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                          nullptr, nullptr);
  // The watcher's arrival registers the item; its absence (reported at once when it is not there) shows the
  // XEmbed icon.
  watchId_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, watcherAppeared,
                                            watcherVanished, this, nullptr);
}

// Each handle is tested because the constructor can return before the bus side exists. The
// connection is released only after the object is unregistered, as that call still needs it.
TrayIcon::~TrayIcon() {
  if (menuServer_) g_object_unref(menuServer_);
  if (watchId_) g_bus_unwatch_name(watchId_);
  if (ownerId_) g_bus_unown_name(ownerId_);
  if (objectId_) g_dbus_connection_unregister_object(bus_, objectId_);
  if (bus_) g_object_unref(bus_);
  if (fallback_) g_object_unref(fallback_);
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
}

// Runs each time a watcher takes the name, so a restarted panel gets the item registered again.
// The call is asynchronous with a limit of 5000 ms, and the XEmbed icon stays as it is until the
// answer reaches registered.
void TrayIcon::watcherAppeared(GDBusConnection* connection, const gchar*, const gchar*, gpointer data) {
  auto* self = static_cast<TrayIcon*>(data);
  g_dbus_connection_call(connection, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", self->busName_.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, registered, self);
}

// The XEmbed icon steps aside only when the watcher has accepted the item. A refusal or a timeout
// arrives as a null reply and shows the XEmbed icon instead, so the user is not left without one.
void TrayIcon::registered(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  auto* self = static_cast<TrayIcon*>(data);
  if (!reply) {
    g_warning("meterly: the panel's tray refused the icon: %s", error ? error->message : "");
    platform::diagnostic(std::string("falhou: RegisterStatusNotifierItem · ") + (error ? error->message : "") +
                         "; ícone XEmbed");
    g_clear_error(&error);
    self->showFallback(true);
    return;
  }
  g_variant_unref(reply);
  platform::diagnostic("bandeja: ícone registrado no painel (StatusNotifierItem)");
  self->onBus_ = true;
  self->showFallback(false);
}

void TrayIcon::watcherVanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* self = static_cast<TrayIcon*>(data);
  platform::diagnostic("bandeja: nenhum painel de StatusNotifierItem; ícone XEmbed");
  // Lets lastKnownRect ask the XEmbed icon for its place again.
  self->onBus_ = false;
  self->showFallback(true);
}

// The XEmbed icon is created the first time it is needed. Hiding it only makes it invisible, so a
// later return reuses the same object with its handlers still connected.
void TrayIcon::showFallback(bool shown) {
  if (!shown) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (fallback_) gtk_status_icon_set_visible(fallback_, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return;
  }
  if (!fallback_) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    fallback_ = gtk_status_icon_new();
    gtk_status_icon_set_title(fallback_, "Meterly");
    gtk_status_icon_set_name(fallback_, "meterly");
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_connect(fallback_, "button-release-event", G_CALLBACK(fallbackReleased), this);
    g_signal_connect(fallback_, "popup-menu", G_CALLBACK(fallbackMenu), this);
    g_signal_connect(fallback_, "size-changed", G_CALLBACK(fallbackResized), this);
    // Images and tooltip set before the icon existed were only stored, so they are applied now.
    // With no images yet this does nothing, and setImages fills the icon in later.
    showFallbackImage();
    // Assigns tooltip_ to itself, which std::string allows, and then passes it to the new icon.
    setTooltip(tooltip_);
  }
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_visible(fallback_, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// Handles the release of the left button only; returning FALSE leaves other buttons to GTK, whose
// popup-menu signal leads to fallbackMenu.
gboolean TrayIcon::fallbackReleased(GtkStatusIcon* icon, GdkEventButton* event, gpointer data) {
  if (event->button != 1 || event->type != GDK_BUTTON_RELEASE) return FALSE;
  auto* self = static_cast<TrayIcon*>(data);
  GdkRectangle area{};
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const gboolean known = gtk_status_icon_get_geometry(icon, nullptr, &area, nullptr);
  const int s = std::max(1, gdk_window_get_scale_factor(gdk_get_default_root_window()));
  G_GNUC_END_IGNORE_DEPRECATIONS
  ScreenRect anchor{static_cast<int>(event->x_root) * s, static_cast<int>(event->y_root) * s, 1, 1};
  // The icon's own rectangle is preferred over the pointer's single pixel. GDK reports logical
  // pixels and the anchor is physical: at scale 2, an area of 24 by 24 at (1000, 0) becomes 48 by
  // 48 at (2000, 0).
  if (known) anchor = ScreenRect{area.x * s, area.y * s, area.width * s, area.height * s};
  // Stored before the handler is called, so a call to lastKnownRect from inside it can already
  // return this click.
  self->lastClick_ = anchor;
  if (self->events_.trayClicked) self->events_.trayClicked(anchor);
  return TRUE;
}

// gtk_status_icon_position_menu places the menu beside the icon, and needs that icon as its data
// argument. Button and time come from the signal so that the menu's grab belongs to the user's
// click.
void TrayIcon::fallbackMenu(GtkStatusIcon* icon, guint button, guint time, gpointer data) {
  auto* self = static_cast<TrayIcon*>(data);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_menu_popup(GTK_MENU(self->menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// Takes physical pixels, as methodCall passes them, and divides back to the logical ones GDK
// expects. At scale 2 the point (200, 100) becomes (100, 50), where the menu's top left corner
// goes.
void TrayIcon::popupMenuAt(int x, int y) {
  GdkWindow* root = gdk_get_default_root_window();
  const int s = std::max(1, gdk_window_get_scale_factor(root));
  const GdkRectangle at{x / s, y / s, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu_), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
}

// Answers every call exactly once, on either path; a call left unanswered would keep the panel
// waiting until its timeout.
void TrayIcon::methodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<TrayIcon*>(data);
  const std::string name = method;
  if (name == "Activate" || name == "ContextMenu") {
    gint32 x = 0, y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    // The answer goes out before the menu opens or the click handler runs, so the panel does not
    // wait for either.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Panels send the point in the desktop's logical pixels (at GDK_SCALE=2, half the screen's): it becomes
    // physical here, once, as every other coordinate the shell gets.
    const int s = std::max(1, gdk_window_get_scale_factor(gdk_get_default_root_window()));
    x *= s;
    y *= s;
    if (name == "ContextMenu") {
      self->popupMenuAt(x, y);
    } else {
      // One logical pixel in physical size: at scale 2, a click sent as (100, 50) gives a
      // rectangle of 2 by 2 at (200, 100).
      const ScreenRect anchor{x, y, s, s};
      self->lastClick_ = anchor;
      if (self->events_.trayClicked) self->events_.trayClicked(anchor);
    }
    return;
  }
  // A middle click and the wheel mean nothing here.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Returns a floating variant that GDBus takes over. With no images the array is empty but still
// has the declared type.
GVariant* TrayIcon::pixmapVariant() const {
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  // Every size drawn: the panel shows the one that fits its slot, never a small one scaled up.
  for (const RgbaImage& image : images_) {
    if (image.width == 0 || image.height == 0) continue;
    // ARGB32 in network byte order.
    std::string argb(image.rgba.size(), '\0');
    // Moves alpha from the end of each pixel to the front: the bytes 10 20 30 FF become FF 10 20
    // 30. Testing i + 3 against the size skips an incomplete last pixel and avoids the unsigned
    // wrap that size minus 3 would have on an empty buffer.
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
      argb[i] = static_cast<char>(image.rgba[i + 3]);
      argb[i + 1] = static_cast<char>(image.rgba[i]);
      argb[i + 2] = static_cast<char>(image.rgba[i + 1]);
      argb[i + 3] = static_cast<char>(image.rgba[i + 2]);
    }
    // Copies the bytes, so argb may go at the end of this turn. The @ in the format below passes
    // the finished variant in as it is.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&pixmaps, "(ii@ay)", static_cast<gint32>(image.width), static_cast<gint32>(image.height),
                          bytes);
  }
  return g_variant_builder_end(&pixmaps);
}

GVariant* TrayIcon::getProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                GError** error, gpointer data) {
  auto* self = static_cast<TrayIcon*>(data);
  const std::string name = property;
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string("meterly");
  if (name == "Title") return g_variant_new_string("Meterly");
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName") return g_variant_new_string("");
  if (name == "IconPixmap") return self->pixmapVariant();
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  // An object path may not be empty, so the root path stands in when there is no menu server.
  if (name == "Menu") return g_variant_new_object_path(self->menuServer_ ? kMenuPath : "/");
  if (name == "ToolTip") {
    // An empty pixmap list for the tip; g_variant_new consumes the builder. The tooltip text
    // travels in the third field, the tip's title.
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE("a(iiay)"));
    return g_variant_new("(sa(iiay)ss)", "", &none, self->tooltip_.c_str(), "");
  }
  // GDBus requires the error to be set whenever null is returned.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

// Broadcasts to every listener without arguments, which suits the signals sent here but not
// NewStatus, declared with a string. The signal carries no value: the panel reads the property
// again, so callers change the state before they emit.
void TrayIcon::emitSignal(const char* name) {
  if (!bus_ || !objectId_) return;
  g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, name, nullptr, nullptr);
}

void TrayIcon::setImages(std::vector<RgbaImage> images) {
  images_ = std::move(images);
  emitSignal("NewIcon");
  showFallbackImage();
}

// Picks the first image at least as wide as the slot, or the last one if none is, which relies on
// images_ running from small to large. The pointer is into images_ and is valid only until
// setImages replaces them.
const RgbaImage* TrayIcon::fallbackImage() const {
  if (images_.empty()) return nullptr;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const gint size = fallback_ && gtk_status_icon_is_embedded(fallback_) ? gtk_status_icon_get_size(fallback_) : 0;
  G_GNUC_END_IGNORE_DEPRECATIONS
  const int scale = std::max(1, gdk_window_get_scale_factor(gdk_get_default_root_window()));
  // A slot of 22 at scale 2 asks for 44, so from widths 16, 32 and 48 the 48 is taken. An icon not
  // docked yet counts as size 0 and asks for the minimum of 16; size-changed leads to a new choice
  // later.
  const auto wanted = static_cast<std::uint32_t>(std::max(16, size * scale));
  for (const RgbaImage& image : images_) {
    if (image.width >= wanted) return &image;
  }
  return &images_.back();
}

void TrayIcon::showFallbackImage() {
  if (!fallback_) return;
  const RgbaImage* image = fallbackImage();
  if (!image) return;
  if (GdkPixbuf* pixbuf = toPixbuf(*image)) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_from_pixbuf(fallback_, pixbuf);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(pixbuf);
  }
}

gboolean TrayIcon::fallbackResized(GtkStatusIcon*, gint, gpointer data) {
  static_cast<TrayIcon*>(data)->showFallbackImage();
  return TRUE;  // the image is the right size now: GTK need not scale it
}

void TrayIcon::setTooltip(const std::string& text) {
  tooltip_ = text;
  emitSignal("NewToolTip");
  if (fallback_) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_tooltip_text(fallback_, tooltip_.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
}

// While the XEmbed icon is the one in use, its current geometry is asked for, as it may have moved
// since the last click. The item's interface tells nothing of where the panel drew it, so on the
// bus the last click is the best answer. The same holds when the icon is not docked or reports no
// width.
std::optional<ScreenRect> TrayIcon::lastKnownRect() const {
  if (fallback_ && !onBus_) {
    GdkRectangle area{};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const bool known = gtk_status_icon_is_embedded(fallback_) &&
                       gtk_status_icon_get_geometry(fallback_, nullptr, &area, nullptr) && area.width > 0;
    const int s = std::max(1, gdk_window_get_scale_factor(gdk_get_default_root_window()));
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (known) return ScreenRect{area.x * s, area.y * s, area.width * s, area.height * s};
  }
  return lastClick_;
}

}  // namespace meterly::shell::gtkparts
