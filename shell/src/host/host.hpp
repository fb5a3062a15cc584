#pragma once
// What the shell asks of the desktop, split by thread: `Host` from any thread, `UiHost` on the UI thread only.
// The shell never touches a window, the tray or the web view itself.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/json_types.hpp"
#include "render/tray_icon.hpp"
#include "render/widget.hpp"

namespace meterly::shell {

// A rectangle on the screen in physical pixels.
struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// A monitor as the desktop reports it, in physical pixels.
struct MonitorArea {
  ScreenRect bounds;    // the whole screen
  ScreenRect workArea;  // the screen minus the panels or the taskbar
  double scale = 1.0;   // physical pixels per logical pixel
};

// The panel the taskbar widget sits on: its height in physical pixels and its scale (DPI / 96, at least 1).
struct PanelMetrics {
  std::uint32_t height = 0;
  float scale = 1.0f;
  bool operator==(const PanelMetrics&) const = default;
};

// The desktop as the UI thread sees it: windows, the tray icon, the web view, notifications. Only the UI
// thread holds one: the shell reaches it through the work it posts with Host::runOnUiThread and through the
// host's own calls on that thread (a click, a focus change), never from another thread.
class UiHost {
 public:
  UiHost(const UiHost&) = delete;
  UiHost& operator=(const UiHost&) = delete;

  // Sends an event to every listener in the popover.
  virtual void emit(const std::string& event, const Json& payload) = 0;

  // The tray icon with the id "meterly": whether it exists, its image and its tooltip.
  virtual bool hasTrayIcon() const = 0;
  virtual void setTrayImage(const RgbaImage& image) = 0;
  // A host whose panel picks the size it shows (a StatusNotifierItem's IconPixmap) is given the icon at every
  // side it is drawn at, smallest first; the others get the one image at the primary monitor's scale.
  virtual bool wantsEveryTraySize() const { return false; }
  virtual void setTrayImages(const std::vector<RgbaImage>& images) {
    if (!images.empty()) setTrayImage(images.front());
  }
  virtual void setTrayTooltip(const std::string& text) = 0;
  // The primary monitor's scale factor (its DPI / 96), when it can be had.
  virtual std::optional<double> primaryMonitorScale() const = 0;

  // The monitors, in physical pixels.
  virtual std::vector<MonitorArea> monitors() const = 0;

  // The popover window, which lives as long as the process: its outer rectangle in physical pixels
  // (nothing when the window is missing), whether it is shown, its place and size, and showing it with the
  // keyboard focus. Where the popover goes is the shell's decision (see togglePopover).
  virtual std::optional<ScreenRect> popoverRect() const = 0;
  virtual bool popoverVisible() const = 0;
  virtual void setPopoverRect(const ScreenRect& rect) = 0;
  virtual void resizePopoverLogical(double width, double height) = 0;
  virtual void showPopover() = 0;
  virtual void hidePopover() = 0;
  // The page has drawn its data after loading (a host that reloads a released page shows it then).
  virtual void popoverPageReady() {}
  // The popover window's colour theme: "light" or "dark", or nothing to follow the system.
  virtual void setPopoverTheme(const std::optional<std::string>& theme) = 0;

  // The taskbar widget: presentWidget creates the window when there is none, places it and shows the
  // premultiplied image; destroyWidget removes the window.
  virtual void presentWidget(const WidgetImage& image) { (void)image; }
  virtual void destroyWidget() {}

  // Shows a desktop notification. A click on it, where the desktop reports one, opens the popover at the
  // tray icon. A host without notifications ignores it.
  virtual void notify(const std::string& title, const std::string& body) {
    (void)title;
    (void)body;
  }

  // Ends the UI loop; the process exits with the code.
  virtual void exit(int code) = 0;

  // Ends the UI loop after an update was installed; the process then becomes the program at `executable`
  // (a host whose installer starts the new build itself just exits).
  virtual void restart(const std::optional<std::filesystem::path>& executable) {
    (void)executable;
    exit(0);
  }

 protected:
  UiHost() = default;
  virtual ~UiHost() = default;
};

// Work for the UI thread: it gets the desktop when it runs there.
using UiWork = std::function<void(UiHost&)>;

// What the shell asks of the desktop from any thread. A back end (GTK, Win32, the headless one of the command
// line, the recording one of the tests) implements it together with UiHost.
class Host {
 public:
  Host() = default;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  virtual ~Host() = default;

  // Queues work for the UI thread, in order. Work that throws is dropped there: the exception never reaches
  // the UI loop.
  virtual void runOnUiThread(UiWork work) = 0;

  // The panel the taskbar widget sits on, read at each of the widget task's data reads; a host without a
  // place for the widget answers no metrics and the widget is never shown.
  virtual std::optional<PanelMetrics> panelMetrics() const { return std::nullopt; }
  virtual bool lightPanel() const { return false; }
  virtual bool systemAnimations() const { return true; }
  // The most Unicode characters the tray's tooltip shows: Windows keeps 127 (NOTIFYICONDATA's szTip), and a
  // host with no such limit answers none, so no line of the summary is cut.
  virtual std::size_t tooltipLimit() const { return kWindowsTooltipLimit; }
  // Whether what is transparent in the popover (its rounded corners) shows what is behind it: not on an X
  // desktop without a compositing manager, where it shows black, so the page draws square corners instead.
  virtual bool popoverSeeThrough() const { return true; }
  // Whether a still frame must be presented again every 3 s even when it shows what the last one showed: on
  // Windows each present re-attaches and re-places the layered child, following the taskbar; a window of
  // its own keeps its last frame, so the task then only presents what changed.
  virtual bool stillFramesNeedPresenting() const { return true; }
  // Whether the host reports every change of the panel, the shade and the animations through
  // `DesktopEvents::desktopChanged`: the widget task then reads them only when told, or rarely.
  virtual bool announcesDesktopChanges() const { return false; }
  static constexpr std::size_t kWindowsTooltipLimit = 127;
  static constexpr std::size_t kNoTooltipLimit = static_cast<std::size_t>(-1);
};

}  // namespace meterly::shell
