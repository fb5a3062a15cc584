#pragma once
// The Linux desktop: GTK 3 windows, the page in WebKitGTK, the tray icon as a StatusNotifierItem on the
// session bus (or an XEmbed icon where no panel watches for those), and the taskbar widget as a small window
// of its own. Everything here runs on the GTK main loop's thread, except runOnUiThread and the widget's
// three queries, which any thread may call.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/desktop_events.hpp"

typedef struct _GtkApplication GtkApplication;

namespace meterly::shell {

// The script that hands an event to the page: both the name and the payload are JSON-encoded with every
// character outside ASCII escaped, so no text from outside can end the string or the statement.
std::string eventScript(const std::string& event, const Json& payload);

// How the popover's process is started: the program (this one, given "--popover-process") and the
// variables of this process it must not get.
struct PopoverLaunch {
  std::string program;
  std::vector<std::string> unset;
};

class GtkHost final : public Host, public UiHost {
 public:
  explicit GtkHost(PopoverLaunch popover);
  ~GtkHost() override;
  GtkHost(const GtkHost&) = delete;
  GtkHost& operator=(const GtkHost&) = delete;

  // Starts the popover's process, and makes the tray icon with its menu and the widget (UI thread, once).
  void start(GtkApplication* application, DesktopEvents events);
  // Where the tray icon is, as the desktop last reported it; without any report, the corner of the primary
  // monitor's work area nearest to where panels usually keep their trays.
  ScreenRect trayAnchor() const;
  int exitCode() const;
  // The program to become once the loop ends, after an update replaced it.
  std::optional<std::filesystem::path> restartWith() const;
  // Ends the popover's process and waits for it, before this program becomes another.
  void endPopover();

  void restart(const std::optional<std::filesystem::path>& executable) override;
  void runOnUiThread(UiWork work) override;
  void emit(const std::string& event, const Json& payload) override;
  bool hasTrayIcon() const override;
  void setTrayImage(const RgbaImage& image) override;
  // A panel picks its size from the item's pixmaps, and the XEmbed tray gives the icon its own.
  bool wantsEveryTraySize() const override { return true; }
  void setTrayImages(const std::vector<RgbaImage>& images) override;
  void setTrayTooltip(const std::string& text) override;
  std::optional<double> primaryMonitorScale() const override;
  std::vector<MonitorArea> monitors() const override;
  std::optional<ScreenRect> popoverRect() const override;
  bool popoverVisible() const override;
  void setPopoverRect(const ScreenRect& rect) override;
  void resizePopoverLogical(double width, double height) override;
  void showPopover() override;
  void hidePopover() override;
  void popoverPageReady() override;
  void setPopoverTheme(const std::optional<std::string>& theme) override;
  std::optional<PanelMetrics> panelMetrics() const override;
  bool lightPanel() const override;
  bool systemAnimations() const override;
  // The panels show a StatusNotifierItem's or a GtkStatusIcon's tooltip whole.
  std::size_t tooltipLimit() const override { return kNoTooltipLimit; }
  bool popoverSeeThrough() const override;
  bool stillFramesNeedPresenting() const override { return false; }
  bool announcesDesktopChanges() const override { return true; }
  void presentWidget(const WidgetImage& image) override;
  void destroyWidget() override;
  void notify(const std::string& title, const std::string& body) override;
  void exit(int code) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace meterly::shell
