// The taskbar widget on Linux. There is no taskbar to become a child of, so the widget is a small window of
// its own: undecorated, never focused, kept above, on every workspace, out of the task list, with per-pixel
// alpha, at the bottom right of the primary monitor's work area (just above a bottom panel, just below a top
// one). A click toggles the popover beside it without taking the focus.
#include <algorithm>
#include <cstring>

#include "host/gtk/gtk_parts.hpp"

namespace meterly::shell::gtkparts {
namespace {

constexpr int kRightMargin = 8;  // logical pixels between the widget and the work area's right edge

}  // namespace

WidgetWindow::WidgetWindow(const DesktopEvents& events) : events_(events) {}

WidgetWindow::~WidgetWindow() { destroy(); }

void WidgetWindow::present(const WidgetImage& image) {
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
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_stick(window);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
      gtk_widget_set_visual(window_, rgba);
    }
    gtk_widget_set_app_paintable(window_, TRUE);
    gtk_widget_add_events(window_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(window_, "draw", G_CALLBACK(draw), this);
    g_signal_connect(window_, "button-release-event", G_CALLBACK(released), this);
  }

  // The renderer's premultiplied BGRA is cairo's ARGB32 on little-endian machines; rows may need padding.
  // Frames of the same size (every frame while the widget animates) reuse one surface.
  const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  if (!surface_ || cairo_image_surface_get_width(surface_) != w || cairo_image_surface_get_height(surface_) != h) {
    if (surface_) cairo_surface_destroy(surface_);
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  }
  cairo_surface_flush(surface_);
  unsigned char* pixels = cairo_image_surface_get_data(surface_);
  const int stride = cairo_image_surface_get_stride(surface_);
  for (int row = 0; row < h; ++row) {
    std::memcpy(pixels + static_cast<std::ptrdiff_t>(row) * stride,
                image.bgra.data() + static_cast<std::size_t>(row) * image.width * 4, image.width * 4);
  }
  cairo_surface_mark_dirty(surface_);

  const MonitorArea area = monitorArea(monitor);
  const int s = static_cast<int>(area.scale);
  cairo_surface_set_device_scale(surface_, s, s);
  const int lw = std::max(1, w / s), lh = std::max(1, h / s);
  const ScreenRect& wa = area.workArea;
  const bool panelOnTop = wa.y > area.bounds.y;
  const int x = (wa.x + wa.width) / s - lw - kRightMargin;
  const int y = panelOnTop ? wa.y / s : (wa.y + wa.height) / s - lh;
  gtk_widget_set_size_request(window_, lw, lh);
  gtk_window_resize(GTK_WINDOW(window_), lw, lh);
  gtk_window_move(GTK_WINDOW(window_), x, y);
  if (!gtk_widget_get_visible(window_)) gtk_widget_show(window_);
  gtk_widget_queue_draw(window_);
}

void WidgetWindow::destroy() {
  if (window_) {
    gtk_widget_destroy(window_);
    window_ = nullptr;
  }
  if (surface_) {
    cairo_surface_destroy(surface_);
    surface_ = nullptr;
  }
}

gboolean WidgetWindow::draw(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* self = static_cast<WidgetWindow*>(data);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  if (self->surface_) {
    cairo_set_source_surface(cr, self->surface_, 0, 0);
  } else {
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
  }
  cairo_paint(cr);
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
