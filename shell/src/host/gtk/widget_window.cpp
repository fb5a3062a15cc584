// The taskbar widget on Linux. There is no taskbar to become a child of, and a see-through window floating
// over other windows is unreadable on a light window, a black box without a compositor and a smear under
// some. So the widget is an opaque chip of its own: its background is the desktop's shade (the one its text
// was drawn for) with a border a step away from it, and it is a dock at the bottom right of the primary
// monitor's work area (just above a bottom panel, just below a top one) that reserves its rectangle with a
// strut, so a window manager keeps maximised windows out of it as it does for a panel. It never takes the
// focus, is on every workspace and out of the task list. A click toggles the popover beside it.
#include <algorithm>
#include <array>
#include <cstring>

#include <gdk/gdkx.h>

#include "host/gtk/gtk_parts.hpp"

namespace meterly::shell::gtkparts {
namespace {

constexpr int kRightMargin = 8;  // logical pixels between the widget and the work area's right edge

struct Shade {
  double background, border;  // grey levels
};
constexpr Shade kDark{0x20 / 255.0, 0x48 / 255.0};
constexpr Shade kLight{0xf3 / 255.0, 0xc4 / 255.0};

}  // namespace

WidgetWindow::WidgetWindow(const DesktopEvents& events) : events_(events) {}

WidgetWindow::~WidgetWindow() { destroy(); }

MonitorArea WidgetWindow::withoutOwnStrut(MonitorArea area) const {
  // Once the window manager took the chip's strut out of the work area, the work area ends at the chip's near
  // side; the chip's place is still measured from where the work area ended before.
  if (!window_ || !strutSet_ || placed_.width == 0) return area;
  ScreenRect& wa = area.workArea;
  if (strutOnTop_) {
    if (wa.y == placed_.y + placed_.height) {
      wa.height += wa.y - placed_.y;
      wa.y = placed_.y;
    }
  } else if (wa.y + wa.height == placed_.y) {
    wa.height += placed_.height;
  }
  return area;
}

void WidgetWindow::present(const WidgetImage& image, bool light) {
  if (image.width == 0 || image.height == 0) return;
  GdkMonitor* monitor = primaryMonitor();
  if (!monitor) return;
  if (!window_) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, "Meterly widget");
    gtk_window_set_role(window, "widget");
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_accept_focus(window, FALSE);
    gtk_window_set_focus_on_map(window, FALSE);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DOCK);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_stick(window);
    gtk_widget_set_app_paintable(window_, TRUE);
    gtk_widget_add_events(window_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(window_, "draw", G_CALLBACK(draw), this);
    g_signal_connect(window_, "button-release-event", G_CALLBACK(released), this);
    placed_ = {};
    strutSet_ = false;
  }

  // The renderer's premultiplied BGRA is cairo's ARGB32 on little-endian machines; rows may need padding. A
  // frame with the same pixels and shade as the one shown is not drawn again.
  const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  const bool sameSize =
      surface_ && cairo_image_surface_get_width(surface_) == w && cairo_image_surface_get_height(surface_) == h;
  bool changed = !sameSize || light != light_ || !gtk_widget_get_visible(window_);
  if (!sameSize) {
    if (surface_) cairo_surface_destroy(surface_);
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  }
  cairo_surface_flush(surface_);
  unsigned char* pixels = cairo_image_surface_get_data(surface_);
  const int stride = cairo_image_surface_get_stride(surface_);
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * 4;
  for (int row = 0; row < h; ++row) {
    unsigned char* target = pixels + static_cast<std::ptrdiff_t>(row) * stride;
    const std::uint8_t* source = image.bgra.data() + static_cast<std::size_t>(row) * rowBytes;
    if (!changed && std::memcmp(target, source, rowBytes) == 0) continue;
    std::memcpy(target, source, rowBytes);
    changed = true;
  }
  cairo_surface_mark_dirty(surface_);
  light_ = light;

  // The monitor's area is asked of the X server (a round trip) only when the desktop changed or the frame's
  // size did, not for every frame of an animation.
  if (!area_ || !sameSize) area_ = monitorArea(monitor);
  const MonitorArea area = withoutOwnStrut(*area_);
  const int s = static_cast<int>(area.scale);
  cairo_surface_set_device_scale(surface_, s, s);
  const int lw = std::max(1, w / s), lh = std::max(1, h / s);
  const ScreenRect& wa = area.workArea;
  const bool panelOnTop = wa.y > area.bounds.y;
  const int x = (wa.x + wa.width) / s - lw - kRightMargin;
  const int y = panelOnTop ? wa.y / s : (wa.y + wa.height) / s - lh;
  const ScreenRect place{x * s, y * s, lw * s, lh * s};
  // The window is moved or resized only when its place or size changes: a window manager answers every move
  // with a configure event, and a panel redraws its strut's neighbours.
  if (place.x != placed_.x || place.y != placed_.y || place.width != placed_.width ||
      place.height != placed_.height) {
    gtk_widget_set_size_request(window_, lw, lh);
    gtk_window_resize(GTK_WINDOW(window_), lw, lh);
    gtk_window_move(GTK_WINDOW(window_), x, y);
    placed_ = place;
    reserve(area, panelOnTop);
  }
  if (!gtk_widget_get_visible(window_)) {
    gtk_widget_show(window_);
    reserve(area, panelOnTop);
  }
  if (changed) gtk_widget_queue_draw(window_);
}

void WidgetWindow::reserve(const MonitorArea& area, bool onTop) {
  // The strut counts from the screen's edge, so it is set only where the monitor's edge is the screen's.
  GdkWindow* gdkWindow = gtk_widget_get_window(window_);
  if (!gdkWindow || !GDK_IS_X11_WINDOW(gdkWindow)) return;
  GdkScreen* screen = gtk_widget_get_screen(window_);
  const long screenHeight = HeightOfScreen(gdk_x11_screen_get_xscreen(screen));  // X's own pixels
  std::array<long, 12> strut{};  // left, right, top, bottom, then their ranges
  if (onTop && area.bounds.y == 0) {
    strut[2] = placed_.y + placed_.height;
    strut[8] = placed_.x;
    strut[9] = placed_.x + placed_.width - 1;
  } else if (!onTop && area.bounds.y + area.bounds.height == screenHeight) {
    strut[3] = screenHeight - placed_.y;
    strut[10] = placed_.x;
    strut[11] = placed_.x + placed_.width - 1;
  }
  strutOnTop_ = onTop;
  strutSet_ = strut[2] != 0 || strut[3] != 0;
  GdkAtom cardinal = gdk_atom_intern_static_string("CARDINAL");
  gdk_property_change(gdkWindow, gdk_atom_intern_static_string("_NET_WM_STRUT_PARTIAL"), cardinal, 32,
                      GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar*>(strut.data()), 12);
  gdk_property_change(gdkWindow, gdk_atom_intern_static_string("_NET_WM_STRUT"), cardinal, 32,
                      GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar*>(strut.data()), 4);
}

void WidgetWindow::desktopChanged() { area_.reset(); }

void WidgetWindow::destroy() {
  area_.reset();
  if (window_) {
    gtk_widget_destroy(window_);
    window_ = nullptr;
  }
  if (surface_) {
    cairo_surface_destroy(surface_);
    surface_ = nullptr;
  }
  placed_ = {};
  strutSet_ = false;
}

gboolean WidgetWindow::draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* self = static_cast<WidgetWindow*>(data);
  const Shade shade = self->light_ ? kLight : kDark;
  const int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
  cairo_set_source_rgb(cr, shade.background, shade.background, shade.background);
  cairo_paint(cr);
  if (self->surface_) {
    cairo_set_source_surface(cr, self->surface_, 0, 0);
    cairo_paint(cr);  // over the chip's own background: the frame's alpha never shows what is behind
  }
  // A one-pixel border in the device's pixels, so the chip stands out from a panel or window of its own shade.
  double unit = 1.0, unused = 0.0;
  cairo_device_to_user_distance(cr, &unit, &unused);
  cairo_set_line_width(cr, unit);
  cairo_set_source_rgb(cr, shade.border, shade.border, shade.border);
  cairo_rectangle(cr, unit / 2, unit / 2, w - unit, h - unit);
  cairo_stroke(cr);
  return TRUE;
}

gboolean WidgetWindow::released(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  if (event->button != 1) return FALSE;
  auto* self = static_cast<WidgetWindow*>(data);
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
  const int s = windowScale(widget);
  if (self->events_.widgetClicked) self->events_.widgetClicked(ScreenRect{x * s, y * s, w * s, h * s});
  return TRUE;
}

}  // namespace meterly::shell::gtkparts
