#pragma once
// The taskbar widget task: one favourite service at a time on the panel, rotating between them, jumping to
// one whose numbers just changed, and animating changes of service, the pulse at the arc's tip and the roll
// to the second window's line. The task sleeps until its next pass is due: every 33 ms while something
// animates, else at the next rotation, the next animation's start or the next present of a still frame
// (3 s). The favourites and the snapshots are read as soon as they change (the state rings the task awake),
// and they and the panel at least every 2 s.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>

#include "app_state.hpp"
#include "render/widget.hpp"
#include "util/time.hpp"

namespace meterly::shell {

// The pass while something animates: about 30 frames a second.
inline constexpr std::chrono::milliseconds kWidgetTick{33};
// The settings, snapshots and the panel are read at least this often (and the first two at once when they
// change); from a host that announces the panel's changes, at least every kWidgetReadAnnounced.
inline constexpr std::chrono::milliseconds kWidgetReadEvery{2000};
inline constexpr std::chrono::milliseconds kWidgetReadAnnounced{30000};
// A frame that looks like the last one is still presented once this much time has passed.
inline constexpr std::chrono::seconds kWidgetRepresentAfter{3};
// A service whose numbers changed is shown at once only when the one on screen has had this long.
inline constexpr std::chrono::seconds kWidgetJumpAfter{4};
// The rotation between favourites never runs faster than this, whatever rotateSecs asks.
inline constexpr std::uint32_t kWidgetMinRotateSecs = 3;

// The task's state between passes; `step` runs one pass. Everything runs on the task's own thread; the
// window work is posted to the UI thread.
class WidgetTask {
 public:
  explicit WidgetTask(AppState& app);

  // One pass at `now` (monotonic) and `utcNow` (for the countdowns): a data read when the snapshots or the
  // settings changed since the last one, when it is due (kWidgetReadEvery, or the rotation's moment) or
  // there was none, then a frame when the widget is shown. Answers when the next pass is due.
  MonotonicTime step(MonotonicTime now, UtcTime utcNow);

  // The item on screen, when the widget is shown.
  const std::optional<WidgetItem>& current() const { return current_; }

 private:
  struct Reading {
    bool hasData = false;
    double percent = 0;
  };

  void readData(MonotonicTime now, UtcTime utcNow);
  MonotonicTime nextDue(MonotonicTime now) const;
  void hide();
  std::size_t chooseIndex(const std::vector<WidgetItem>& items, std::uint32_t rotateSecs, MonotonicTime now) const;
  void drawFrame(MonotonicTime now, UtcTime utcNow);

  AppState& app_;

  std::optional<WidgetItem> current_;
  std::optional<WidgetItem> previous_;  // the item being replaced while the change animates
  MonotonicTime switchedAt_{};
  std::size_t index_ = 0;
  std::map<std::string, Reading, std::less<>> lastReadings_;
  std::optional<MonotonicTime> lastRead_;
  MonotonicTime nextRead_{};
  std::uint64_t readGeneration_ = 0;  // the state's data generation at the last read

  std::uint32_t height_ = 0;
  float scale_ = 1.0f;
  std::uint32_t width_ = 0;
  bool light_ = false;
  std::optional<bool> motion_;  // nothing while the widget is not shown

  bool forced_ = false;  // the next frame is drawn even if it would look like the last one
  bool lastStatic_ = false;
  float lastPhase_ = 0;
  std::optional<MonotonicTime> lastPresent_;
  WidgetImage lastImage_;  // the last frame posted
};

// The loop of the whole process life: a pass whenever one is due or the state rings, until stopped.
void runWidgetTask(AppState& app, std::stop_token stop);

}  // namespace meterly::shell
