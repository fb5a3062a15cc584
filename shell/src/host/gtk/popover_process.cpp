// The tray's end of the popover: starts the popover's process, sends it what the shell asks of the window and
// the page, and hands the page's messages to the shell. See popover_view.hpp for what goes over the socket.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "commands.hpp"
#include "host/gtk/gtk_parts.hpp"
#include "platform/diagnostic_log.hpp"

namespace meterly::shell::gtkparts {
namespace {

constexpr int kLogicalWidth = 360;
constexpr int kLogicalHeight = 520;
// A popover hidden this long gives its process back, and with it WebKitGTK and the web and network processes
// (about 200 MiB of PSS together); the next opening starts it again and shows the window once the page has
// drawn its data. A minute: that opening then takes a few tenths of a second instead of a hundredth, which a
// user coming back after a minute hardly notices, while a tray that sits unopened most of the day holds little.
constexpr guint kReleaseAfterSeconds = 60;
// A popover process that has not ended this long after its socket closed is ended.
constexpr guint kExitGraceSeconds = 10;

guint releaseAfterSeconds() {
  // The footprint benchmark and the desktop tests shorten the wait; the app itself never sets this.
  if (const char* text = std::getenv("METERLY_TEST_RELEASE_AFTER_SECONDS"); text && *text) {
    const long seconds = std::strtol(text, nullptr, 10);
    if (seconds > 0 && seconds < 86400) return static_cast<guint>(seconds);
  }
  return kReleaseAfterSeconds;
}

Json placeMessage(const ScreenRect& rect) {
  return Json{{"t", "place"}, {"x", rect.x}, {"y", rect.y}, {"w", rect.width}, {"h", rect.height}};
}

int scale() {
  GdkMonitor* monitor = primaryMonitor();
  return monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
}

// A process whose socket was closed: reaped when it ends, and ended if it does not. One that ended on its own
// says how in the log (its code or signal), since nothing else will.
struct Leaving {
  GSubprocess* process;
  bool unexpected;
  guint timer = 0;
};

// Those still ending, so that a program about to become another (an update) can wait for them: a process
// left running across the exec would never be reaped.
std::vector<Leaving*>& leavingOnes() {
  static std::vector<Leaving*> all;
  return all;
}

void letGo(GSubprocess* process, bool unexpected) {
  auto* leaving = new Leaving{process, unexpected};
  leavingOnes().push_back(leaving);
  leaving->timer = g_timeout_add_seconds(kExitGraceSeconds, +[](gpointer data) -> gboolean {
    auto* self = static_cast<Leaving*>(data);
    self->timer = 0;
    g_subprocess_force_exit(self->process);
    return G_SOURCE_REMOVE;
  }, leaving);
  g_subprocess_wait_async(process, nullptr, +[](GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Leaving*>(data);
    GSubprocess* ended = G_SUBPROCESS(source);
    if (g_subprocess_wait_finish(ended, result, nullptr) && self->unexpected) {
      platform::diagnostic(g_subprocess_get_if_signaled(ended)
                               ? "janela: o processo da janela terminou pelo sinal " +
                                     std::to_string(g_subprocess_get_term_sig(ended))
                               : "janela: o processo da janela terminou com o código " +
                                     std::to_string(g_subprocess_get_exit_status(ended)));
    }
    if (self->timer) g_source_remove(self->timer);
    auto& all = leavingOnes();
    all.erase(std::remove(all.begin(), all.end(), self), all.end());
    g_object_unref(self->process);
    delete self;
  }, leaving);
}

}  // namespace

PopoverProcess::PopoverProcess(GtkHost& host, const DesktopEvents& events, PopoverLaunch launch)
    : host_(host), events_(events), launch_(std::move(launch)) {
  const int s = scale();
  rect_ = ScreenRect{0, 0, kLogicalWidth * s, kLogicalHeight * s};
  dark_ = gtkPrefersDark();
  // Started with the app so that the first opening is quick; a popover nobody opens gives it back after the
  // same wait as one that was hidden.
  start();
  armRelease();
}

PopoverProcess::~PopoverProcess() {
  if (releaseTimer_) g_source_remove(releaseTimer_);
  stop();
}

bool PopoverProcess::start() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    platform::diagnostic("janela: não foi possível criar o canal da janela");
    return false;
  }
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
  g_subprocess_launcher_take_fd(launcher, ends[1], 3);  // closed here when the launcher goes
  for (const auto& name : launch_.unset) g_subprocess_launcher_unsetenv(launcher, name.c_str());
  const gchar* argv[] = {launch_.program.c_str(), "--popover-process", nullptr};
  GError* error = nullptr;
  process_ = g_subprocess_launcher_spawnv(launcher, argv, &error);
  g_object_unref(launcher);
  if (!process_) {
    platform::diagnostic(std::string("janela: o processo da janela não pôde ser iniciado: ") +
                         (error ? error->message : ""));
    g_clear_error(&error);
    close(ends[0]);
    return false;
  }
  ++generation_;
  channel_ = std::make_unique<FrameChannel>(
      ends[0], [this](std::string text) { received(text); },
      [this] {
        // The popover's process ended on its own (it failed): the next opening starts another.
        platform::diagnostic("janela: o processo da janela terminou sozinho");
        shown_ = false;
        stop(true);
      });
  if (placed_) {
    send(placeMessage(rect_));
  } else {
    const int s = scale();
    send(Json{{"t", "size"}, {"w", rect_.width / s}, {"h", rect_.height / s}});
  }
  send(Json{{"t", "dark"}, {"dark", dark_}});
  if (theme_) send(Json{{"t", "theme"}, {"theme", *theme_}});
  return true;
}

void PopoverProcess::stop(bool failed) {
  channel_.reset();  // the popover's process sees its socket end, and ends
  if (process_) letGo(process_, failed);
  process_ = nullptr;
}

void PopoverProcess::endNow() {
  if (releaseTimer_) {
    g_source_remove(releaseTimer_);
    releaseTimer_ = 0;
  }
  channel_.reset();
  if (process_) {
    g_subprocess_force_exit(process_);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_clear_object(&process_);
  }
  // The main loop has ended: the ones already leaving are ended and reaped here. Their own waits, never
  // dispatched now, go with the process.
  for (Leaving* leaving : leavingOnes()) {
    g_subprocess_force_exit(leaving->process);
    g_subprocess_wait(leaving->process, nullptr, nullptr);
  }
}

bool PopoverProcess::send(const Json& message) {
  return channel_ && channel_->send(message.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void PopoverProcess::received(const std::string& text) {
  const Json message = Json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  const auto kind = message.value("t", std::string());
  if (kind == "message") {
    const auto id = message.find("id");
    const auto body = message.find("text");
    if (id == message.end() || !id->is_number_integer() || body == message.end() || !body->is_string()) return;
    const long long replyId = id->get<long long>();
    const std::optional<PageMessage> page = readPageMessage(body->get_ref<const std::string&>());
    if (!page || !page->command) {
      send(Json{{"t", "reply"}, {"id", replyId}, {"error", "mensagem inválida"}});
      return;
    }
    // The page's "ready" comes back through the shell; it holds only for the process whose page said it.
    if (*page->command == "page_ready") readyFrom_ = generation_;
    GtkHost& host = host_;
    const unsigned generation = generation_;
    events_.command(*page->command, page->args, [this, &host, generation, replyId](CommandResult result) {
      host.runOnUiThread([this, generation, replyId, result = std::move(result)](UiHost&) {
        if (generation != generation_ || !channel_) return;  // asked by a process that is gone
        if (const auto* json = std::get_if<Json>(&result)) {
          if (!send(Json{{"t", "reply"},
                         {"id", replyId},
                         {"value", json->dump(-1, ' ', false, Json::error_handler_t::replace)}})) {
            send(Json{{"t", "reply"}, {"id", replyId}, {"error", "resposta grande demais"}});
          }
        } else {
          send(Json{{"t", "reply"}, {"id", replyId}, {"error", std::get<CommandError>(result).message}});
        }
      });
    });
  } else if (kind == "focus" || kind == "closed") {
    // What happened in an earlier showing (it crossed a newer "show" on the way) no longer holds.
    if (message.value("showing", 0LL) != showing_) return;
    if (kind == "closed") {
      shown_ = false;
      armRelease();
      return;
    }
    const bool in = message.value("in", false);
    host_.emit("window-focus", Json(in));
    if (!in && events_.popoverFocusLost) events_.popoverFocusLost();
  }
}

void PopoverProcess::setRect(const ScreenRect& rect) {
  const int s = scale();
  rect_ = ScreenRect{rect.x, rect.y, std::max(1, rect.width / s) * s, std::max(1, rect.height / s) * s};
  placed_ = true;
  send(placeMessage(rect));
}

void PopoverProcess::resizeLogical(double width, double height) {
  const int w = std::max(1, static_cast<int>(std::lround(width)));
  const int h = std::max(1, static_cast<int>(std::lround(height)));
  const int s = scale();
  rect_.width = w * s;
  rect_.height = h * s;
  send(Json{{"t", "size"}, {"w", w}, {"h", h}});
}

void PopoverProcess::show() {
  if (releaseTimer_) {
    g_source_remove(releaseTimer_);
    releaseTimer_ = 0;
  }
  if (!channel_ && !start()) return;
  shown_ = true;
  ++showing_;
  // The click's time, so the window manager gives the window the focus the click asked for.
  const guint32 time = gtk_get_current_event_time();
  send(Json{{"t", "show"}, {"time", time}, {"showing", showing_}});
}

void PopoverProcess::hide() {
  shown_ = false;
  send(Json{{"t", "hide"}});
  armRelease();
}

void PopoverProcess::pageReady() {
  if (readyFrom_ == generation_) send(Json{{"t", "ready"}});
}

// The page's theme is GTK's dark preference in both processes: WebKit reports it to the page there, and
// the tray's own menus take the same shade here, as they did when the page lived in this process.
void PopoverProcess::followTheme() const {
  const gboolean dark = theme_ ? (*theme_ == "dark") : dark_;
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
}

void PopoverProcess::setTheme(const std::optional<std::string>& theme) {
  theme_ = theme;
  followTheme();
  send(Json{{"t", "theme"}, {"theme", theme ? Json(*theme) : Json(nullptr)}});
}

void PopoverProcess::setSystemDark(bool dark) {
  dark_ = dark;
  if (!theme_) followTheme();
  send(Json{{"t", "dark"}, {"dark", dark}});
}

void PopoverProcess::runScript(const std::string& script) { send(Json{{"t", "script"}, {"script", script}}); }

void PopoverProcess::armRelease() {
  if (releaseTimer_) g_source_remove(releaseTimer_);
  releaseTimer_ = g_timeout_add_seconds(releaseAfterSeconds(), releaseTick, this);
}

gboolean PopoverProcess::releaseTick(gpointer data) {
  auto* self = static_cast<PopoverProcess*>(data);
  self->releaseTimer_ = 0;
  if (!self->shown_ && self->channel_) {
    self->stop();
    platform::diagnostic("janela: processo da janela liberado depois de " + std::to_string(releaseAfterSeconds()) +
                         " s escondida");
  }
  return G_SOURCE_REMOVE;
}

}  // namespace meterly::shell::gtkparts
