#pragma once
// A host for tests: runs UI work at once (one piece at a time) and records everything the shell asked.
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/host.hpp"

namespace meterly::shell {

class RecordingHost final : public Host {
 public:
  struct Event {
    std::string name;
    Json payload;
  };

  bool trayPresent = true;
  std::optional<double> scale;

  void runOnUiThread(std::function<void()> work) override {
    std::lock_guard lock(ui_);
    work();
  }
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({event, payload});
    changed_.notify_all();
  }
  bool hasTrayIcon() const override { return trayPresent; }
  void setTrayImage(const RgbaImage& image) override {
    std::lock_guard lock(mutex_);
    images_.push_back(image);
  }
  void setTrayTooltip(const std::string& text) override {
    std::lock_guard lock(mutex_);
    tooltips_.push_back(text);
  }
  std::optional<double> primaryMonitorScale() const override { return scale; }
  // A desktop of one or more monitors and a popover window that starts hidden.
  std::vector<MonitorArea> screens = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}};
  std::vector<MonitorArea> monitors() const override { return screens; }
  std::optional<ScreenRect> popoverRect() const override {
    std::lock_guard lock(mutex_);
    return popover_;
  }
  bool popoverVisible() const override {
    std::lock_guard lock(mutex_);
    return visible_;
  }
  void setPopoverRect(const ScreenRect& rect) override {
    std::lock_guard lock(mutex_);
    popover_ = rect;
    placements_.push_back(rect);
  }
  void resizePopoverLogical(double width, double height) override {
    std::lock_guard lock(mutex_);
    fits_.push_back(height);
    const double factor = screens.empty() ? 1.0 : screens.front().scale;
    popover_->width = static_cast<int>(width * factor + 0.5);
    popover_->height = static_cast<int>(height * factor + 0.5);
  }
  void showPopover() override {
    std::lock_guard lock(mutex_);
    visible_ = true;
    ++shows_;
  }
  void hidePopover() override {
    std::lock_guard lock(mutex_);
    visible_ = false;
    ++hides_;
  }
  std::vector<ScreenRect> placements() const {
    std::lock_guard lock(mutex_);
    return placements_;
  }
  int shows() const {
    std::lock_guard lock(mutex_);
    return shows_;
  }
  void setPopoverTheme(const std::optional<std::string>& theme) override {
    std::lock_guard lock(mutex_);
    themes_.push_back(theme);
  }
  // The taskbar widget: the panel it sits on (nothing: no place for it), whether the panel is light and the
  // system animates, settable while the widget task runs; each presented frame and each removal is kept.
  void setPanel(std::optional<PanelMetrics> metrics) {
    std::lock_guard lock(mutex_);
    panel_ = metrics;
  }
  void setLightPanel(bool light) {
    std::lock_guard lock(mutex_);
    light_ = light;
  }
  void setSystemAnimations(bool on) {
    std::lock_guard lock(mutex_);
    animations_ = on;
  }
  std::optional<PanelMetrics> panelMetrics() const override {
    std::lock_guard lock(mutex_);
    return panel_;
  }
  bool lightPanel() const override {
    std::lock_guard lock(mutex_);
    return light_;
  }
  bool systemAnimations() const override {
    std::lock_guard lock(mutex_);
    return animations_;
  }
  void presentWidget(const WidgetImage& image) override {
    std::lock_guard lock(mutex_);
    ++widgetPresents_;
    lastWidget_ = image;
  }
  void destroyWidget() override {
    std::lock_guard lock(mutex_);
    ++widgetDestroys_;
  }
  int widgetPresents() const {
    std::lock_guard lock(mutex_);
    return widgetPresents_;
  }
  int widgetDestroys() const {
    std::lock_guard lock(mutex_);
    return widgetDestroys_;
  }
  // The frame presented last (empty before the first).
  WidgetImage lastWidget() const {
    std::lock_guard lock(mutex_);
    return lastWidget_;
  }

  // Desktop notifications, title and body, in the order they were shown.
  void notify(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mutex_);
    notifications_.emplace_back(title, body);
  }
  std::vector<std::pair<std::string, std::string>> notifications() const {
    std::lock_guard lock(mutex_);
    return notifications_;
  }

  void exit(int code) override {
    std::lock_guard lock(mutex_);
    exitCode_ = code;
  }
  void restart(const std::optional<std::filesystem::path>& executable) override {
    std::lock_guard lock(mutex_);
    restarts_.push_back(executable);
    exitCode_ = 0;
  }
  std::vector<std::optional<std::filesystem::path>> restarts() const {
    std::lock_guard lock(mutex_);
    return restarts_;
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Event> eventsNamed(const std::string& name) const {
    std::vector<Event> out;
    for (auto& e : events()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  // Waits (up to a generous bound) until at least `count` events of that name were sent.
  bool waitForEvents(const std::string& name, std::size_t count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      std::size_t n = 0;
      for (const auto& e : events_) n += e.name == name ? 1 : 0;
      return n >= count;
    });
  }
  void clearEvents() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  std::vector<RgbaImage> images() const {
    std::lock_guard lock(mutex_);
    return images_;
  }
  std::vector<std::string> tooltips() const {
    std::lock_guard lock(mutex_);
    return tooltips_;
  }
  std::vector<double> fits() const {
    std::lock_guard lock(mutex_);
    return fits_;
  }
  int hides() const {
    std::lock_guard lock(mutex_);
    return hides_;
  }
  std::vector<std::optional<std::string>> themes() const {
    std::lock_guard lock(mutex_);
    return themes_;
  }
  std::optional<int> exitCode() const {
    std::lock_guard lock(mutex_);
    return exitCode_;
  }

 private:
  std::recursive_mutex ui_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
  std::vector<RgbaImage> images_;
  std::vector<std::string> tooltips_;
  std::vector<double> fits_;
  std::optional<int> exitCode_;
  std::vector<std::optional<std::filesystem::path>> restarts_;
  int hides_ = 0;
  int shows_ = 0;
  bool visible_ = false;
  std::optional<ScreenRect> popover_ = ScreenRect{0, 0, 360, 520};
  std::vector<ScreenRect> placements_;
  std::vector<std::optional<std::string>> themes_;
  std::vector<std::pair<std::string, std::string>> notifications_;
  std::optional<PanelMetrics> panel_;
  bool light_ = false;
  bool animations_ = true;
  int widgetPresents_ = 0;
  int widgetDestroys_ = 0;
  WidgetImage lastWidget_;
};

}  // namespace meterly::shell
