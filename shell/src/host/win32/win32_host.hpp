#pragma once
// The Windows desktop: the tray icon in the notification area, its menu, the popover window and the taskbar
// widget as a layered child of the taskbar. One message loop on the main thread; a message-only window
// carries the work other threads queue for it. Every call but runOnUiThread and the widget's three queries
// happens on that thread.
#include <memory>
#include <string>

#include "host/desktop_events.hpp"

namespace meterly::shell {

class Win32Host final : public Host, public UiHost {
 public:
  Win32Host();
  ~Win32Host() override;
  Win32Host(const Win32Host&) = delete;
  Win32Host& operator=(const Win32Host&) = delete;

  // Creates the windows, the tray icon and its menu; false with the reason when the tray cannot be made.
  // `anotherStart` is the message a second start of the app sends: it toggles the popover at the tray icon.
  bool start(DesktopEvents events, std::string& error, unsigned anotherStart);
  // Runs the message loop until exit() is called; the exit code.
  int run();
  // The tray icon's rectangle as the shell reports it, else the last click's point, else the bottom right of
  // the primary monitor's work area.
  ScreenRect trayAnchor() const;

  void runOnUiThread(UiWork work) override;
  void emit(const std::string& event, const Json& payload) override;
  bool hasTrayIcon() const override;
  void setTrayImage(const RgbaImage& image) override;
  void setTrayTooltip(const std::string& text) override;
  std::optional<double> primaryMonitorScale() const override;
  std::vector<MonitorArea> monitors() const override;
  std::optional<ScreenRect> popoverRect() const override;
  bool popoverVisible() const override;
  void setPopoverRect(const ScreenRect& rect) override;
  void resizePopoverLogical(double width, double height) override;
  void showPopover() override;
  void hidePopover() override;
  void setPopoverTheme(const std::optional<std::string>& theme) override;
  std::optional<PanelMetrics> panelMetrics() const override;
  bool lightPanel() const override;
  bool systemAnimations() const override;
  void presentWidget(const WidgetImage& image) override;
  void destroyWidget() override;
  void notify(const std::string& title, const std::string& body) override;
  void exit(int code) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace meterly::shell
