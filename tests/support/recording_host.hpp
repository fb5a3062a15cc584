#pragma once
// A host for tests with a real UI thread of its own: work posted with runOnUiThread runs there, in order, and
// every UiHost member checks that it is called on that thread (a call from any other fails the test). It
// records everything the shell asked. Its observers (events(), images(), ...) first wait until the work
// posted before them has run, so a test reads what the UI thread was given by then.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/host.hpp"

namespace meterly::shell {

class RecordingHost final : public Host, public UiHost {
 public:
  struct Event {
    std::string name;
    Json payload;
  };

  RecordingHost() : ui_([this](std::stop_token stop) { runUiThread(stop); }) {}
  ~RecordingHost() override {
    // Under the queue's lock, so the UI thread cannot miss the stop between its look at the queue and its wait.
    std::lock_guard lock(queueMutex_);
    ui_.request_stop();
    queueChanged_.notify_all();
  }

  // Queues the work for the UI thread; the next `failures` posts throw instead (a host that cannot queue).
  void runOnUiThread(UiWork work) override {
    std::lock_guard lock(queueMutex_);
    if (postFailures_ > 0) {
      --postFailures_;
      throw 42;  // not even a std::exception
    }
    queue_.push_back(std::move(work));
    ++posted_;
    queueChanged_.notify_all();
  }
  void failNextPosts(int failures) {
    std::lock_guard lock(queueMutex_);
    postFailures_ = failures;
  }
  // Runs `work` on the UI thread, as the desktop's own callbacks do (a click, a focus change), and waits for it.
  template <class Work>
  void onUiThread(Work work) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    runOnUiThread([&](UiHost& ui) {
      struct Done {
        std::mutex& m;
        std::condition_variable& cv;
        bool& done;
        ~Done() {
          std::lock_guard lock(m);
          done = true;
          cv.notify_all();
        }
      } signal{m, cv, done};
      work(ui);
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
  }
  // Waits until the work posted so far has run (at once on the UI thread itself).
  void settle() const {
    if (std::this_thread::get_id() == ui_.get_id()) return;
    std::unique_lock lock(queueMutex_);
    const std::uint64_t target = posted_;
    queueChanged_.wait(lock, [&] { return ran_ >= target; });
  }
  // How many pieces of work wait in the UI thread's queue (the one running not counted).
  std::size_t queued() const {
    std::lock_guard lock(queueMutex_);
    return queue_.size();
  }
  // A member as the UI thread left it, once the work posted before this call has run.
  template <class T>
  T observed(const T& member) const {
    settle();
    std::lock_guard lock(mutex_);
    return member;
  }
  // How many UiHost calls came from another thread than the UI thread.
  int offThreadCalls() const {
    std::lock_guard lock(mutex_);
    return offThread_;
  }

  bool trayPresent = true;
  std::optional<double> scale;

  void emit(const std::string& event, const Json& payload) override {
    uiThreadOnly("emit");
    std::lock_guard lock(mutex_);
    events_.push_back({event, payload});
    changed_.notify_all();
  }
  bool hasTrayIcon() const override {
    uiThreadOnly("hasTrayIcon");
    return trayPresent;
  }
  void setTrayImage(const RgbaImage& image) override {
    uiThreadOnly("setTrayImage");
    std::lock_guard lock(mutex_);
    images_.push_back(image);
  }
  void setTrayTooltip(const std::string& text) override {
    uiThreadOnly("setTrayTooltip");
    std::lock_guard lock(mutex_);
    tooltips_.push_back(text);
  }
  std::optional<double> primaryMonitorScale() const override {
    uiThreadOnly("primaryMonitorScale");
    return scale;
  }
  // A desktop of one or more monitors and a popover window that starts hidden.
  std::vector<MonitorArea> screens = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}};
  std::vector<MonitorArea> monitors() const override {
    uiThreadOnly("monitors");
    return screens;
  }
  std::optional<ScreenRect> popoverRect() const override {
    uiThreadOnly("popoverRect");
    std::lock_guard lock(mutex_);
    return popover_;
  }
  bool popoverVisible() const override {
    uiThreadOnly("popoverVisible");
    std::lock_guard lock(mutex_);
    return visible_;
  }
  void setPopoverRect(const ScreenRect& rect) override {
    uiThreadOnly("setPopoverRect");
    std::lock_guard lock(mutex_);
    popover_ = rect;
    placements_.push_back(rect);
  }
  void resizePopoverLogical(double width, double height) override {
    uiThreadOnly("resizePopoverLogical");
    std::lock_guard lock(mutex_);
    fits_.push_back(height);
    const double factor = screens.empty() ? 1.0 : screens.front().scale;
    popover_->width = static_cast<int>(width * factor + 0.5);
    popover_->height = static_cast<int>(height * factor + 0.5);
  }
  void showPopover() override {
    uiThreadOnly("showPopover");
    std::lock_guard lock(mutex_);
    visible_ = true;
    ++shows_;
  }
  void hidePopover() override {
    uiThreadOnly("hidePopover");
    std::lock_guard lock(mutex_);
    visible_ = false;
    ++hides_;
  }
  // The popover as the UI thread left it.
  bool popoverShown() const { return observed(visible_); }
  std::optional<ScreenRect> popoverWindow() const { return observed(popover_); }
  std::vector<ScreenRect> placements() const { return observed(placements_); }
  int shows() const { return observed(shows_); }
  void setPopoverTheme(const std::optional<std::string>& theme) override {
    uiThreadOnly("setPopoverTheme");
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
  // As a window of its own (Linux): still frames that look the same are not presented again.
  void setKeepsLastFrame(bool keeps) {
    std::lock_guard lock(mutex_);
    keepsLastFrame_ = keeps;
  }
  bool stillFramesNeedPresenting() const override {
    std::lock_guard lock(mutex_);
    return !keepsLastFrame_;
  }
  // As a host that reports each change of the panel (Linux): the widget task reads it only when told.
  void setAnnouncesDesktopChanges(bool announces) {
    std::lock_guard lock(mutex_);
    announces_ = announces;
  }
  bool announcesDesktopChanges() const override {
    std::lock_guard lock(mutex_);
    return announces_;
  }
  void presentWidget(const WidgetImage& image) override {
    uiThreadOnly("presentWidget");
    std::lock_guard lock(mutex_);
    ++widgetPresents_;
    lastWidget_ = image;
  }
  void destroyWidget() override {
    uiThreadOnly("destroyWidget");
    std::lock_guard lock(mutex_);
    ++widgetDestroys_;
  }
  int widgetPresents() const { return observed(widgetPresents_); }
  int widgetDestroys() const { return observed(widgetDestroys_); }
  // The frame presented last (empty before the first).
  WidgetImage lastWidget() const { return observed(lastWidget_); }

  // Desktop notifications, title and body, in the order they were shown.
  void notify(const std::string& title, const std::string& body) override {
    uiThreadOnly("notify");
    std::lock_guard lock(mutex_);
    notifications_.emplace_back(title, body);
  }
  std::vector<std::pair<std::string, std::string>> notifications() const { return observed(notifications_); }

  void exit(int code) override {
    uiThreadOnly("exit");
    std::lock_guard lock(mutex_);
    exitCode_ = code;
  }
  void restart(const std::optional<std::filesystem::path>& executable) override {
    uiThreadOnly("restart");
    std::lock_guard lock(mutex_);
    restarts_.push_back(executable);
    exitCode_ = 0;
  }
  std::vector<std::optional<std::filesystem::path>> restarts() const { return observed(restarts_); }

  std::vector<Event> events() const { return observed(events_); }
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
    settle();
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  std::vector<RgbaImage> images() const { return observed(images_); }
  std::vector<std::string> tooltips() const { return observed(tooltips_); }
  std::vector<double> fits() const { return observed(fits_); }
  int hides() const { return observed(hides_); }
  std::vector<std::optional<std::string>> themes() const { return observed(themes_); }
  std::optional<int> exitCode() const { return observed(exitCode_); }

 private:
  void uiThreadOnly(const char* member) const {
    if (std::this_thread::get_id() == ui_.get_id()) return;
    {
      std::lock_guard lock(mutex_);
      ++offThread_;
    }
    ADD_FAILURE() << "UiHost::" << member << " was called off the UI thread";
  }

  void runUiThread(std::stop_token stop) {
    for (;;) {
      UiWork work;
      {
        std::unique_lock lock(queueMutex_);
        queueChanged_.wait(lock, [&] { return stop.stop_requested() || !queue_.empty(); });
        if (queue_.empty()) return;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      try {
        work(*this);
      } catch (...) {
        // Dropped, as the desktop hosts drop it.
      }
      std::lock_guard lock(queueMutex_);
      ++ran_;
      queueChanged_.notify_all();
    }
  }

  mutable std::mutex queueMutex_;
  mutable std::condition_variable_any queueChanged_;
  std::deque<UiWork> queue_;
  std::uint64_t posted_ = 0;
  std::uint64_t ran_ = 0;
  int postFailures_ = 0;

  mutable std::mutex mutex_;
  mutable int offThread_ = 0;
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
  bool keepsLastFrame_ = false;
  bool announces_ = false;
  int widgetPresents_ = 0;
  int widgetDestroys_ = 0;
  WidgetImage lastWidget_;

  std::jthread ui_;  // last: it starts once every member above is made, and stops first
};

}  // namespace meterly::shell
