#pragma once
// The host of the command line: no window, no tray; work meant for the UI thread runs at once, events go
// nowhere.
#include <mutex>

#include "host/host.hpp"

namespace meterly::shell {

class HeadlessHost final : public Host, private UiHost {
 public:
  void runOnUiThread(UiWork work) override {
    std::lock_guard lock(mutex_);  // one piece of work at a time, as on a UI thread
    try {
      work(*this);
    } catch (...) {
      // Dropped, as a desktop host drops it.
    }
  }

 private:
  void emit(const std::string&, const Json&) override {}
  bool hasTrayIcon() const override { return false; }
  void setTrayImage(const RgbaImage&) override {}
  void setTrayTooltip(const std::string&) override {}
  std::optional<double> primaryMonitorScale() const override { return std::nullopt; }
  std::vector<MonitorArea> monitors() const override { return {}; }
  std::optional<ScreenRect> popoverRect() const override { return std::nullopt; }
  bool popoverVisible() const override { return false; }
  void setPopoverRect(const ScreenRect&) override {}
  void resizePopoverLogical(double, double) override {}
  void showPopover() override {}
  void hidePopover() override {}
  void setPopoverTheme(const std::optional<std::string>&) override {}
  void exit(int) override {}

  std::recursive_mutex mutex_;
};

}  // namespace meterly::shell
