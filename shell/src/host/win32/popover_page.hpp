#pragma once
// The popover's page in WebView2: the installed runtime is found and started on the popover window, the page's
// files are answered from memory under an https origin of ours with their content type and the content security
// policy, every other navigation is refused (links the user follows to web addresses go to the default
// browser), and the bridge carries {id, command, args} from the page and {id, ok, value | error} and
// {event, payload} to it. Without a usable runtime the window shows why, in words, instead of the page.
// Everything here runs on the UI thread; the runtime calls back through its message loop.
#include <functional>
#include <memory>
#include <string>

#include "host/desktop_events.hpp"

namespace meterly::shell {

class PopoverPage {
 public:
  // `stateChanged` is called whenever state() changes.
  PopoverPage(void* window, Host& host, const DesktopEvents& events, std::function<void()> stateChanged);
  ~PopoverPage();
  PopoverPage(const PopoverPage&) = delete;
  PopoverPage& operator=(const PopoverPage&) = delete;

  // Finds the runtime and starts making the view; what happened shows in state() and note().
  void start();
  // "missing" (no usable runtime), "starting", "ready" (the page is loading or shown) or "failed".
  const char* state() const;
  // The text the window paints in place of the page; empty while the page is, or is about to be, shown.
  const std::wstring& note() const;
  // The address that goes with the note (the runtime's download page), shown where it can be selected and
  // opened; empty when the note has none.
  const std::wstring& noteAddress() const;
  void openNoteAddress();
  // The window's timers with this id are the page's (a start tried again, a view made again).
  static constexpr unsigned long long kRetryTimer = 0x4D50;
  // ... and this one suspends the view of a popover that stayed hidden.
  static constexpr unsigned long long kSuspendTimer = 0x4D51;
  void timer(unsigned long long id);

  void windowResized();
  void windowMoved();
  void windowFocused(bool focused);
  // The popover window was shown or hidden: the view follows.
  void windowShown(bool shown);
  void emit(const std::string& event, const Json& payload);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace meterly::shell
