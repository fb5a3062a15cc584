#include "widget_task.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace meterly::shell {
namespace {

// A change of service animates for this long.
constexpr float kChangeSecs = 0.65f;
// The pulse at the arc's tip: the first starts this long after a change, lasts kPulseSecs and comes back
// every kPulseHotEvery at 90 % or more, else every kPulseEvery.
constexpr float kPulseStart = 0.85f;
constexpr float kPulseSecs = 1.1f;
constexpr float kPulseEvery = 3.2f;
constexpr float kPulseHotEvery = 1.5f;
constexpr double kHotPercent = 90;
// The roll between the reset line and the second window's line, on a 7 s cycle: the second window's line
// comes in at 4 s, stays from 4.45 s and rolls back out from 6.55 s.
constexpr float kRotationCycle = 7.0f;
constexpr float kRollIn = 4.0f;
constexpr float kRollInEnd = 4.45f;
constexpr float kRollOut = 6.55f;
constexpr float kRollSecs = kRollInEnd - kRollIn;

// Where the roll between the two lines is at `t` seconds after the item came on screen: 0 shows the reset
// line, 1 the second window's, values between roll. Without motion the lines swap at once.
float rotationPhase(const WidgetItem& item, float t, bool motion) {
  if (!item.second || !item.hasData) return 0;
  const float r = std::fmod(t, kRotationCycle);
  if (r < kRollIn) return 0;
  if (!motion) return r < kRollOut ? 1.0f : 0.0f;
  if (r < kRollInEnd) return (r - kRollIn) / kRollSecs;
  if (r < kRollOut) return 1;
  return 1 + (r - kRollOut) / kRollSecs;
}

// The widget's window follows the newest post: a frame replaces one not yet shown, and a removal replaces
// both.
void postWidget(AppState& app, WidgetPost post) {
  app.postLatest(app.widgetMailbox, [&post](WidgetPost& slot) { slot = std::move(post); }, [](AppState& state, UiHost& ui) {
    auto latest = state.widgetMailbox.take();
    if (!latest) return;
    if (latest->frame) {
      ui.presentWidget(*latest->frame);
    } else {
      ui.destroyWidget();
    }
  });
}

}  // namespace

WidgetTask::WidgetTask(AppState& app) : app_(app) {}

MonotonicTime WidgetTask::step(MonotonicTime now, UtcTime utcNow) {
  if (!lastRead_ || now >= nextRead_ || app_.dataGeneration.load() != readGeneration_) readData(now, utcNow);
  drawFrame(now, utcNow);
  return nextDue(now);
}

MonotonicTime WidgetTask::nextDue(MonotonicTime now) const {
  MonotonicTime due = nextRead_;
  if (!current_ || !motion_) return due;
  const auto at = [&](float seconds) {
    return switchedAt_ + std::chrono::duration_cast<MonotonicTime::duration>(std::chrono::duration<double>(seconds));
  };
  const MonotonicTime tick = now + kWidgetTick;
  const WidgetItem& item = *current_;
  const bool motion = *motion_;
  const auto t = static_cast<float>(std::chrono::duration<double>(now - switchedAt_).count());
  // A still frame is presented again after 3 s.
  if (lastPresent_) due = std::min(due, *lastPresent_ + kWidgetRepresentAfter + std::chrono::milliseconds(1));
  // The roll between the two lines (without motion, the swaps).
  if (item.second && item.hasData) {
    const float cycle = std::floor(t / kRotationCycle) * kRotationCycle;
    const float r = t - cycle;
    if (motion && ((r >= kRollIn && r < kRollInEnd) || r >= kRollOut)) return tick;
    const float next = r < kRollIn ? kRollIn : r < kRollOut ? kRollOut : kRotationCycle + kRollIn;
    due = std::min(due, at(cycle + next));
  }
  if (!motion) return due;
  if (previous_) return tick;  // a change of service animates
  // The pulse at the arc's tip.
  if (item.hasData && !item.stale) {
    const float every = item.percent >= kHotPercent ? kPulseHotEvery : kPulseEvery;
    if (t < kPulseStart) {
      due = std::min(due, at(kPulseStart));
    } else {
      const float since = std::fmod(t - kPulseStart, every);
      if (since / kPulseSecs < 1) return tick;
      due = std::min(due, at(t - since + every));
    }
  }
  return due;
}

void WidgetTask::hide() {
  const bool wasShown = current_.has_value();
  current_.reset();
  previous_.reset();
  motion_.reset();
  lastImage_ = {};
  if (wasShown) postWidget(app_, WidgetPost{});
}

std::size_t WidgetTask::chooseIndex(const std::vector<WidgetItem>& items, std::uint32_t rotateSecs,
                                    MonotonicTime now) const {
  const std::size_t n = items.size();
  const std::size_t i = std::min(index_, n - 1);
  // Whole seconds the item on screen has had; with nothing on screen, as long as can be.
  const std::int64_t onScreen = current_
                                    ? std::chrono::duration_cast<std::chrono::seconds>(now - switchedAt_).count()
                                    : std::numeric_limits<std::int64_t>::max();

  // A favourite whose numbers changed since the last read is shown at once, unless it is the one on screen
  // or that one came on too recently. Only the first changed favourite counts.
  for (std::size_t k = 0; k < n; ++k) {
    const WidgetItem& item = items[k];
    const auto last = lastReadings_.find(item.id);
    if (last == lastReadings_.end()) continue;
    const bool changed = last->second.hasData != item.hasData ||
                         (last->second.hasData && item.hasData && last->second.percent != item.percent);
    if (!changed) continue;
    if (k != i && onScreen >= kWidgetJumpAfter.count()) return k;
    break;
  }

  const auto period = static_cast<std::int64_t>(std::max(rotateSecs, kWidgetMinRotateSecs));
  return n > 1 && onScreen >= period ? (i + 1) % n : i;
}

void WidgetTask::readData(MonotonicTime now, UtcTime utcNow) {
  lastRead_ = now;
  nextRead_ = now + (app_.host.announcesDesktopChanges() ? kWidgetReadAnnounced : kWidgetReadEvery);
  readGeneration_ = app_.dataGeneration.load();
  const Settings settings = app_.settingsCopy();
  const std::vector<Snapshot> snapshots = app_.snapshotsCopy();
  std::vector<WidgetItem> items = buildWidgetItems(settings.favourites, settings.enabled, snapshots);
  const std::optional<PanelMetrics> metrics = app_.host.panelMetrics();
  if (!metrics || !settings.widget || items.empty()) {
    hide();
    return;
  }

  const std::size_t index = chooseIndex(items, settings.rotateSecs, now);
  lastReadings_.clear();
  for (const WidgetItem& item : items) lastReadings_[item.id] = {item.hasData, item.percent};

  const bool light = app_.host.lightPanel();

  // Every favourite is drawn as wide as the widest needs, so the widget keeps its size as they rotate.
  const WidgetFonts fonts = widgetFonts(app_.runtime().fonts());
  std::uint32_t width = 0;
  for (const WidgetItem& item : items) {
    const WidgetImage alone = renderWidget(item, metrics->height, metrics->scale, light, 0, utcNow, WidgetAnim{}, fonts);
    width = std::max(width, alone.width);
  }

  const bool motion = settings.widgetMotion && app_.host.systemAnimations();
  const bool geometryChanged = !motion_ || metrics->height != height_ || light != light_ ||
                               metrics->scale != scale_ || width != width_;

  WidgetItem& chosen = items[index];
  if (current_ && current_->id == chosen.id) {
    // The same service with fresh numbers: no change animation, and the frame is drawn again only when it
    // would look different.
    if (geometryChanged || *current_ != chosen) forced_ = true;
    current_ = std::move(chosen);
  } else {
    previous_ = std::exchange(current_, std::move(chosen));
    switchedAt_ = now;
    forced_ = true;
  }

  index_ = index;
  // The rotation to the next favourite happens at a read: one is due at its moment.
  if (items.size() > 1) {
    const auto period = std::chrono::seconds(std::max(settings.rotateSecs, kWidgetMinRotateSecs));
    nextRead_ = std::min(nextRead_, std::max(now + std::chrono::milliseconds(1), switchedAt_ + period));
  }
  height_ = metrics->height;
  scale_ = metrics->scale;
  width_ = width;
  light_ = light;
  motion_ = motion;
}

void WidgetTask::drawFrame(MonotonicTime now, UtcTime utcNow) {
  if (!motion_ || !current_) return;
  const bool motion = *motion_;
  const WidgetItem& item = *current_;
  const auto t = static_cast<float>(std::chrono::duration<double>(now - switchedAt_).count());

  WidgetAnim anim;
  anim.rotation = rotationPhase(item, t, motion);
  if (motion) {
    if (previous_ && t < kChangeSecs) {
      anim.progress = t / kChangeSecs;
    } else {
      previous_.reset();
    }
    const float every = item.hasData && item.percent >= kHotPercent ? kPulseHotEvery : kPulseEvery;
    const float phase = std::fmod(t - kPulseStart, every) / kPulseSecs;
    if (phase < 1 && t >= kPulseStart && item.hasData && !item.stale) {
      anim.pulseOn = true;
      anim.pulsePhase = phase;
    }
  } else {
    previous_.reset();
  }
  anim.previous = previous_;

  // A frame with nothing moving that shows what the last one showed is skipped, for up to 3 s.
  const bool still = !previous_ && !anim.pulseOn && anim.rotation == std::floor(anim.rotation);
  if (still && !forced_ && lastStatic_ && anim.rotation == lastPhase_ && lastPresent_ &&
      now - *lastPresent_ <= kWidgetRepresentAfter) {
    return;
  }

  WidgetImage image = renderWidget(item, height_, scale_, light_, width_, utcNow, anim,
                                   widgetFonts(app_.runtime().fonts()));
  // A still frame drawn again only because 3 s passed, the same as the one on screen, is not posted where
  // the host keeps its last frame (the countdown's minute is what changes such a frame).
  const bool same = still && !forced_ && lastStatic_ && image.width == lastImage_.width &&
                    image.height == lastImage_.height && image.bgra == lastImage_.bgra;
  if (!same || app_.host.stillFramesNeedPresenting()) {
    lastImage_ = image;
    postWidget(app_, WidgetPost{std::move(image)});
  }
  lastStatic_ = still;
  lastPhase_ = anim.rotation;
  lastPresent_ = now;
  forced_ = false;
}

void runWidgetTask(AppState& app, std::stop_token stop) {
  WidgetTask task(app);
  const platform::Clock& clock = app.runtime().clock();
  while (!stop.stop_requested()) {
    MonotonicTime due = clock.monotonicNow() + kWidgetTick;  // a pass that threw is tried again soon
    runOnePass([&] { due = task.step(clock.monotonicNow(), clock.utcNow()); });
    // Asleep until the next pass is due, or until the snapshots or settings change.
    const auto wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(due - clock.monotonicNow()),
                                 std::chrono::milliseconds(1), kWidgetReadAnnounced);
    if (app.widgetWake.sleep(app.deps.sleep, wait, stop) == WakeSignal::Woken::Stopped) return;
  }
}

}  // namespace meterly::shell
