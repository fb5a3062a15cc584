#include "host/win32/win32_host.hpp"

#include <windows.h>
#include <dwmapi.h>
#include <objbase.h>
#include <shellapi.h>
#include <shellscalingapi.h>
#include <windowsx.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "host/tray_menu.hpp"
#include "host/win32/popover_page.hpp"
#include "platform/diagnostic_log.hpp"
#include "util/text.hpp"

namespace meterly::shell {
namespace {

constexpr UINT kRunQueued = WM_APP + 1;
constexpr UINT kTrayCallback = WM_APP + 2;
constexpr UINT kTrayId = 1;
// While the notification area refuses the icon (at logon it may not be ready yet), it is offered again this
// often, besides on "TaskbarCreated".
constexpr UINT_PTR kTrayRetryTimer = 1;
constexpr UINT kTrayRetryMs = 2000;
// The menu's command ids: an entry's place in the table plus one (0 is no choice).
constexpr wchar_t kQueueClass[] = L"MeterlyQueue";
constexpr wchar_t kTrayClass[] = L"MeterlyTray";
constexpr wchar_t kPopoverClass[] = L"MeterlyPopover";
constexpr wchar_t kWidgetClass[] = L"MeterlyTaskbarWidget";
constexpr int kPopoverLogicalWidth = 360;
constexpr int kPopoverLogicalHeight = 520;

// A failed call that matters, by name and the system's error code, in the diagnostic log.
void logFailure(const char* call, unsigned long code) {
  platform::diagnostic(std::string("falhou: ") + call + " · erro " + std::to_string(code));
}

// Calls that set no error code of their own are recorded by name.
void logFailure(const char* call) { platform::diagnostic(std::string("falhou: ") + call); }

// A layered child the system would not draw this many frames in a row, its parent the taskbar all along, is a
// refusal, not a passing failure (a locked session, the taskbar being made again).
constexpr int kRefusedFrames = 3;

constexpr wchar_t kNoteAfterAddress[] = L"O ícone da bandeja e o widget continuam mostrando o uso.";
constexpr wchar_t kNoteOpen[] = L"Abrir no navegador";
constexpr int kNoteAddressId = 100;

// The right and bottom of a RECT are exclusive, so plain differences give the size: left 10, top
// 20, right 110, bottom 70 becomes x 10, y 20, 100 wide and 50 high.
ScreenRect toScreenRect(const RECT& r) { return ScreenRect{r.left, r.top, r.right - r.left, r.bottom - r.top}; }

// A null monitor or a failed query yields 96, the DPI of 100% scaling, so callers can divide by 96
// and get a usable scale.
UINT dpiOfMonitor(HMONITOR monitor) {
  UINT x = 96, y = 96;
  if (monitor && SUCCEEDED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x > 0) return x;
  return 96;
}

// An HICON from straight-alpha RGBA: icons take straight (not premultiplied) BGRA with an all-clear mask.
HICON makeIcon(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0) return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = static_cast<LONG>(image.width);
  header.bV5Height = -static_cast<LONG>(image.height);
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!colour) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    out[i] = image.rgba[i + 2];
    out[i + 1] = image.rgba[i + 1];
    out[i + 2] = image.rgba[i];
    out[i + 3] = image.rgba[i + 3];
  }
  // The mask is all clear: with a colour bitmap of 32 bits its alpha decides. CreateBitmap leaves the bits
  // undefined without a buffer, so one of zeros (rows of whole 16-bit words) is given.
  const std::size_t maskRow = ((image.width + 15) / 16) * 2;
  const std::vector<std::uint8_t> clear(maskRow * image.height, 0);
  HBITMAP mask = CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, clear.data());
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour;
  info.hbmMask = mask;
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(colour);
  DeleteObject(mask);
  return icon;
}

// A missing value, a value of another registry type and a failed read all count as false. For the
// popover this means dark unless the user's settings say light.
bool personalizeFlag(const wchar_t* name) {
  DWORD value = 0;
  DWORD size = sizeof(value);
  return RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", name,
                      RRF_RT_REG_DWORD, nullptr, &value, &size) == ERROR_SUCCESS &&
         value == 1;
}

bool appsUseLightTheme() { return personalizeFlag(L"AppsUseLightTheme"); }

void applyPopoverTheme(HWND popover, bool dark) {
  // The attribute is read as a four-byte BOOL, so a one-byte C++ bool must not be passed in its
  // place.
  const BOOL value = dark ? TRUE : FALSE;
  DwmSetWindowAttribute(popover, 20 /* DWMWA_USE_IMMERSIVE_DARK_MODE */, &value, sizeof(value));
}

// Every window procedure runs inside this: nothing thrown may unwind through the system's message dispatch,
// so a message whose handling failed gets the default handling.
template <LRESULT (*Proc)(HWND, UINT, WPARAM, LPARAM)>
LRESULT CALLBACK guardedProc(HWND window, UINT message, WPARAM w, LPARAM l) noexcept {
  try {
    return Proc(window, message, w, l);
  } catch (...) {
    return DefWindowProcW(window, message, w, l);
  }
}

}  // namespace

struct Win32Host::Impl {
  Win32Host* host = nullptr;
  DesktopEvents events;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  HWND queueWindow = nullptr;
  HWND trayWindow = nullptr;
  HWND popover = nullptr;
  std::unique_ptr<PopoverPage> page;
  bool darkPopover = true;
  std::atomic<HWND> widget{nullptr};
  HMENU menu = nullptr;
  UINT taskbarCreated = 0;
  // Tests: a WM_DPICHANGED from outside, whose rectangle another process cannot pass by pointer.
  UINT testDpiChanged = 0;
  UINT anotherStart = 0;
  int exitCode = 0;

  // Guards the queue alone; the rest of this state has no lock and relies on staying on the UI
  // thread.
  std::mutex queueMutex;
  std::deque<UiWork> queue;

  bool trayAdded = false;
  int trayRefusals = 0;  // tests only
  int trayAttempts = 0;
  bool trayFailureLogged = false;
  // The widget as a child of the taskbar, until the system refuses to draw a layered child (a program whose
  // manifest declares no Windows 8 or later, say): then a window of its own, kept over the taskbar.
  bool widgetOwnWindow = false;
  int widgetFailures = 0;  // frames in a row the system did not draw
  bool refuseLayeredChild = false;  // tests only: as a system that refuses it
  // The note in place of the page: its font at the window's scale, the selectable address, the link.
  HFONT noteFont = nullptr;
  HFONT addressFont = nullptr;  // as large as the note's, or smaller so the whole address fits on its line
  int addressFontFor = 0;       // the width it was fitted to
  UINT noteFontDpi = 0;
  HWND noteAddress = nullptr;
  HBRUSH noteBrush = nullptr;
  RECT noteLink{};
  RECT noteLinkWritten{};
  RgbaImage trayImage;
  HICON trayIcon = nullptr;
  std::wstring tooltip = L"Meterly";
  std::optional<ScreenRect> lastClick;
  std::string stateFile;  // the tests' view of the tray
  Json notifications = Json::array();

  void writeState() {
    if (stateFile.empty()) return;
    Json state{{"trayAdded", trayAdded},
               {"trayAttempts", trayAttempts},
               {"imageWidth", trayImage.width},
               {"imageHeight", trayImage.height},
               {"tooltip", utf16ToUtf8(tooltip)},
               {"notifications", notifications},
               {"page", page ? page->state() : "none"},
               // Where the note's link was drawn, in the popover's client area (empty until it is).
               {"noteLink", Json::array({noteLink.left, noteLink.top, noteLink.right, noteLink.bottom})}};
    const std::string partial = stateFile + ".part";
    if (FILE* f = std::fopen(partial.c_str(), "wb")) {
      const std::string text = state.dump();
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
      MoveFileExA(partial.c_str(), stateFile.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
  }

  // The flags tell the shell which of the filled fields to use. With no flags the window and id
  // still identify the icon, which is all that deletion needs.
  NOTIFYICONDATAW iconData(UINT flags) const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = trayWindow;
    data.uID = kTrayId;
    data.uFlags = flags;
    data.uCallbackMessage = kTrayCallback;
    data.hIcon = trayIcon;
    // One place is kept for the terminator. A tooltip of 200 units is cut to 127 for the 128-unit
    // field, or to 126 when the last unit kept would be the first half of a pair.
    std::size_t n = std::min<std::size_t>(tooltip.size(), std::size(data.szTip) - 1);
    // A cut between the two halves of a surrogate pair would leave half a character: the pair goes whole.
    if (n > 0 && n < tooltip.size() && tooltip[n - 1] >= 0xD800 && tooltip[n - 1] <= 0xDBFF) --n;
    std::copy_n(tooltip.data(), n, data.szTip);
    data.szTip[n] = L'\0';
    return data;
  }

  // Adds the icon; while the notification area refuses it, a timer offers it again (Shell_NotifyIcon fails
  // when called before the taskbar is up, as at logon: the app goes on and adds it later).
  bool addTrayIcon() {
    NOTIFYICONDATAW data = iconData(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
    ++trayAttempts;
    trayAdded = trayRefusals == 0 && Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    if (trayRefusals > 0) --trayRefusals;
    if (trayAdded) {
      data.uVersion = NOTIFYICON_VERSION_4;
      Shell_NotifyIconW(NIM_SETVERSION, &data);
      KillTimer(trayWindow, kTrayRetryTimer);
      platform::diagnostic("bandeja: ícone adicionado (tentativa " + std::to_string(trayAttempts) + ")");
      trayFailureLogged = false;
    } else {
      // Logged once per run of refusals, not every two seconds.
      if (!trayFailureLogged) logFailure("Shell_NotifyIconW(NIM_ADD), nova tentativa a cada 2 s");
      trayFailureLogged = true;
      SetTimer(trayWindow, kTrayRetryTimer, kTrayRetryMs, nullptr);
    }
    writeState();
    return trayAdded;
  }

  // A failed modify (a busy shell) leaves the icon as it is: adding it again would fail for an icon that
  // exists. The next change, or "TaskbarCreated" after a restart of the shell, sets it.
  void updateTrayIcon() {
    if (!trayAdded) {
      addTrayIcon();
      return;
    }
    NOTIFYICONDATAW data = iconData(NIF_ICON | NIF_TIP | NIF_SHOWTIP);
    if (!Shell_NotifyIconW(NIM_MODIFY, &data)) logFailure("Shell_NotifyIconW(NIM_MODIFY)");
    writeState();
  }

  // Clearing trayAdded keeps the destructor from deleting the icon a second time. The timer is
  // stopped even when the icon was never accepted.
  void removeTrayIcon() {
    KillTimer(trayWindow, kTrayRetryTimer);
    if (!trayAdded) return;
    NOTIFYICONDATAW data = iconData(0);
    Shell_NotifyIconW(NIM_DELETE, &data);
    trayAdded = false;
    writeState();
  }

  // When the shell cannot say where the icon is, the given point becomes a rectangle one pixel
  // wide. anchor() relies on that width to tell the fallback from a real icon.
  ScreenRect iconRect(int x, int y) const {
    NOTIFYICONIDENTIFIER id{};
    id.cbSize = sizeof(id);
    id.hWnd = trayWindow;
    id.uID = kTrayId;
    RECT r{};
    if (SUCCEEDED(Shell_NotifyIconGetRect(&id, &r)) && r.right > r.left) return toScreenRect(r);
    return ScreenRect{x, y, 1, 1};
  }

  void showMenu(int x, int y) {
    // The menu closes when the user clicks elsewhere only while its owner is the foreground window.
    SetForegroundWindow(trayWindow);
    const UINT chosen = static_cast<UINT>(TrackPopupMenuEx(
        menu, TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY | TPM_BOTTOMALIGN, x, y, trayWindow, nullptr));
    PostMessageW(trayWindow, WM_NULL, 0, 0);
    if (chosen >= 1 && chosen <= kTrayMenu.size()) kTrayMenu[chosen - 1].choose(events);
  }

  static LRESULT CALLBACK queueProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == kRunQueued && self) {
      // One message empties the whole queue, so messages posted for work already taken find
      // nothing to do. Work queued by a running item is picked up in the same pass.
      for (;;) {
        UiWork work;
        {
          // The lock ends before the work runs; holding it would deadlock as soon as the work
          // called runOnUiThread.
          std::lock_guard lock(self->queueMutex);
          if (self->queue.empty()) break;
          work = std::move(self->queue.front());
          self->queue.pop_front();
        }
        try {
          work(*self->host);
        } catch (...) {
          // A piece of work that failed is dropped; the queue goes on.
        }
      }
      return 0;
    }
    return DefWindowProcW(window, message, w, l);
  }

  static LRESULT CALLBACK trayProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return DefWindowProcW(window, message, w, l);
    if (message == self->taskbarCreated && message != 0) {
      // The shell restarted: its notification area is new and knows nothing of the icon.
      self->trayAdded = false;
      self->addTrayIcon();
      return 0;
    }
    if (message == self->anotherStart && message != 0) {
      if (self->events.anotherStart) self->events.anotherStart(self->anchor());
      return 0;
    }
    if (message == WM_DPICHANGED) {
      // The primary display's scale changed: the icon is drawn again at the new size.
      if (self->events.scaleChanged) self->events.scaleChanged();
      return 0;
    }
    if (message == WM_TIMER && w == kTrayRetryTimer) {
      if (!self->trayAdded) self->addTrayIcon();
      return 0;
    }
    if (message == WM_CLOSE) {
      // The installer asks a running copy to quit before it replaces the program.
      if (self->events.quitChosen) self->events.quitChosen();
      return 0;
    }
    if (message == kTrayCallback) {
      const UINT event = LOWORD(l);
      const int x = GET_X_LPARAM(w), y = GET_Y_LPARAM(w);
      if (event == NIN_SELECT || event == NIN_KEYSELECT || event == NIN_BALLOONUSERCLICK) {
        const ScreenRect anchor = self->iconRect(x, y);
        self->lastClick = anchor;
        if (self->events.trayClicked) self->events.trayClicked(anchor);
      } else if (event == WM_CONTEXTMENU) {
        self->showMenu(x, y);
      }
      return 0;
    }
    return DefWindowProcW(window, message, w, l);
  }

  static LRESULT CALLBACK popoverProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
      case WM_ACTIVATE: {
        const bool active = LOWORD(w) != WA_INACTIVE;
        if (self && self->page) self->page->windowFocused(active);
        if (self && !active && IsWindowVisible(window) && self->events.popoverFocusLost) {
          self->events.popoverFocusLost();
        }
        return 0;
      }
      case WM_SIZE:
        if (self && self->page) self->page->windowResized();
        InvalidateRect(window, nullptr, TRUE);
        return 0;
      case WM_MOVE:
        if (self && self->page) self->page->windowMoved();
        return 0;
      case WM_CLOSE:
        ShowWindow(window, SW_HIDE);  // the window lives as long as the process
        return 0;
      case WM_TIMER:
        if (self && self->page) self->page->timer(w);
        return 0;
      case WM_DPICHANGED: {
        // A change of scale, or a move to a monitor of another: the window takes the rectangle the system
        // suggests, which keeps its size in logical pixels ("WM_DPICHANGED message",
        // learn.microsoft.com/windows/win32/hidpi/wm-dpichanged); the note's font follows.
        const RECT* suggested = reinterpret_cast<const RECT*>(l);
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        if (self) {
          self->layoutNote();
          if (self->events.scaleChanged) self->events.scaleChanged();
        }
        InvalidateRect(window, nullptr, TRUE);
        return 0;
      }
      default:
        if (self && message == self->testDpiChanged && message != 0) {
          // wParam: the DPI; lParam: x, y, width, height, 16 bits each.
          const auto packed = static_cast<unsigned long long>(l);
          const auto part = [packed](int i) { return static_cast<int>(static_cast<std::int16_t>((packed >> (16 * i)) & 0xFFFF)); };
          RECT suggested{part(0), part(1), part(0) + part(2), part(1) + part(3)};
          return SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(w, w), reinterpret_cast<LPARAM>(&suggested));
        }
        return DefWindowProcW(window, message, w, l);
      case WM_CTLCOLORSTATIC:
        // The read-only address takes the note's colours.
        if (self && reinterpret_cast<HWND>(l) == self->noteAddress) {
          const bool dark = self->darkPopover;
          HDC dc = reinterpret_cast<HDC>(w);
          SetTextColor(dc, dark ? RGB(0xE8, 0xE8, 0xEA) : RGB(0x1C, 0x1C, 0x1E));
          SetBkColor(dc, dark ? RGB(0x16, 0x16, 0x18) : RGB(0xF7, 0xF7, 0xF8));
          if (self->noteBrush) DeleteObject(self->noteBrush);
          self->noteBrush = CreateSolidBrush(dark ? RGB(0x16, 0x16, 0x18) : RGB(0xF7, 0xF7, 0xF8));
          return reinterpret_cast<LRESULT>(self->noteBrush);
        }
        return DefWindowProcW(window, message, w, l);
      case WM_SETCURSOR:
        if (self && LOWORD(l) == HTCLIENT) {
          POINT at;
          GetCursorPos(&at);
          ScreenToClient(window, &at);
          if (PtInRect(&self->noteLink, at)) {
            SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32649)));  // IDC_HAND
            return TRUE;
          }
        }
        return DefWindowProcW(window, message, w, l);
      case WM_LBUTTONUP: {
        const POINT at{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
        if (self && self->page && PtInRect(&self->noteLink, at)) self->page->openNoteAddress();
        return 0;
      }
      case WM_ERASEBKGND:
        return 1;  // WM_PAINT covers it all
      case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        if (self) self->paintPopover(dc);
        EndPaint(window, &paint);
        return 0;
      }
    }
  }

  static LRESULT CALLBACK widgetProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
      case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;  // a click never takes the focus
      case WM_NCHITTEST:
        return HTCLIENT;  // the whole rectangle is clickable
      case WM_LBUTTONUP: {
        auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        // The rectangle is read at the moment of the click, in screen coordinates, because the
        // widget moves with the taskbar's contents.
        RECT r;
        if (self && GetWindowRect(window, &r) && self->events.widgetClicked) {
          self->events.widgetClicked(toScreenRect(r));
        }
        return 0;
      }
      default:
        return DefWindowProcW(window, message, w, l);
    }
  }

  int scaled(int logical) const { return MulDiv(logical, static_cast<int>(noteFontDpi ? noteFontDpi : 96), 96); }

  // The note's font at the popover's scale, the address's box made or dropped with the note.
  void layoutNote() {
    const UINT dpi = std::max<UINT>(GetDpiForWindow(popover), 96);
    if (!noteFont || dpi != noteFontDpi) {
      if (noteFont) DeleteObject(noteFont);
      noteFontDpi = dpi;
      noteFont = CreateFontW(-MulDiv(10, static_cast<int>(dpi), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                             DEFAULT_PITCH | FF_SWISS, L"Segoe UI");
      addressFontFor = 0;  // fitted again at the new scale
    }
    const bool wanted = page && !page->noteAddress().empty();
    if (wanted && !noteAddress) {
      // A read-only edit box: the address can be selected and copied, and is never broken mid-word.
      noteAddress = CreateWindowExW(0, L"EDIT", page->noteAddress().c_str(),
                                    WS_CHILD | WS_VISIBLE | ES_READONLY | ES_CENTER | ES_AUTOHSCROLL, 0, 0, 1, 1,
                                    popover, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kNoteAddressId)),
                                    instance, nullptr);
      if (!noteAddress) logFailure("CreateWindowExW(EDIT)", GetLastError());
      addressFontFor = 0;
    } else if (!wanted && noteAddress) {
      DestroyWindow(noteAddress);
      noteAddress = nullptr;
    }
    if (!wanted) SetRectEmpty(&noteLink);
    InvalidateRect(popover, nullptr, TRUE);
  }

  // The address on one line, whole: in the note's font when it fits, else in one made small enough.
  void fitAddress(HDC dc, int width) {
    if (!noteAddress || (addressFont && addressFontFor == width)) return;
    const std::wstring& address = page->noteAddress();
    SIZE extent{};
    GetTextExtentPoint32W(dc, address.c_str(), static_cast<int>(address.size()), &extent);
    const int room = width - scaled(8);
    int height = MulDiv(10, static_cast<int>(noteFontDpi), 72);
    if (extent.cx > room && extent.cx > 0) height = std::max(1, MulDiv(height, room, static_cast<int>(extent.cx)));
    if (addressFont) DeleteObject(addressFont);
    addressFont = CreateFontW(-height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                              CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Segoe UI");
    addressFontFor = width;
    SendMessageW(noteAddress, WM_SETFONT, reinterpret_cast<WPARAM>(addressFont), TRUE);
  }

  // Under the page while it loads, the page's own background; in its place without a runtime, why: the text,
  // then the download page's address where it can be selected, a link that opens it, and what still works.
  void paintPopover(HDC dc) {
    RECT r;
    GetClientRect(popover, &r);
    const bool dark = darkPopover;
    HBRUSH background = CreateSolidBrush(dark ? RGB(0x16, 0x16, 0x18) : RGB(0xF7, 0xF7, 0xF8));
    FillRect(dc, &r, background);
    DeleteObject(background);
    if (!page || page->note().empty()) return;
    if (!noteFont) layoutNote();
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, dark ? RGB(0xE8, 0xE8, 0xEA) : RGB(0x1C, 0x1C, 0x1E));
    HGDIOBJ previous = SelectObject(dc, noteFont);
    const int margin = scaled(24), gap = scaled(12);
    InflateRect(&r, -margin, -margin);
    RECT text = r;
    DrawTextW(dc, page->note().c_str(), -1, &text, DT_WORDBREAK | DT_CENTER | DT_CALCRECT);
    text.left = r.left;
    text.right = r.right;
    DrawTextW(dc, page->note().c_str(), -1, &text, DT_WORDBREAK | DT_CENTER);
    int y = text.bottom + gap;
    if (noteAddress) {
      TEXTMETRICW metrics{};
      GetTextMetricsW(dc, &metrics);
      const int line = metrics.tmHeight + scaled(4);
      fitAddress(dc, r.right - r.left);
      MoveWindow(noteAddress, r.left, y, r.right - r.left, line, FALSE);
      y += line + gap / 2;
      RECT link{r.left, y, r.right, y + line};
      SetTextColor(dc, dark ? RGB(0x7C, 0xB7, 0xFF) : RGB(0x0B, 0x5C, 0xD5));
      RECT measured = link;
      DrawTextW(dc, kNoteOpen, -1, &measured, DT_SINGLELINE | DT_CALCRECT);
      const int width = measured.right - measured.left;
      noteLink = RECT{r.left + ((r.right - r.left) - width) / 2, y, r.left + ((r.right - r.left) + width) / 2,
                      y + line};
      DrawTextW(dc, kNoteOpen, -1, &link, DT_SINGLELINE | DT_CENTER);
      if (!EqualRect(&noteLink, &noteLinkWritten)) {
        noteLinkWritten = noteLink;
        writeState();
      }
      // Underlined as a link is.
      HPEN pen = CreatePen(PS_SOLID, std::max(1, scaled(1)), dark ? RGB(0x7C, 0xB7, 0xFF) : RGB(0x0B, 0x5C, 0xD5));
      HGDIOBJ oldPen = SelectObject(dc, pen);
      MoveToEx(dc, noteLink.left, y + metrics.tmAscent + scaled(2), nullptr);
      LineTo(dc, noteLink.right, y + metrics.tmAscent + scaled(2));
      SelectObject(dc, oldPen);
      DeleteObject(pen);
      y += line + gap;
      SetTextColor(dc, dark ? RGB(0xE8, 0xE8, 0xEA) : RGB(0x1C, 0x1C, 0x1E));
      RECT after{r.left, y, r.right, r.bottom};
      DrawTextW(dc, kNoteAfterAddress, -1, &after, DT_WORDBREAK | DT_CENTER);
    }
    SelectObject(dc, previous);
  }

  bool registerClass(const wchar_t* name, WNDPROC proc) {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof(cls);
    cls.lpfnWndProc = proc;
    cls.hInstance = instance;
    cls.lpszClassName = name;
    if (proc == popoverProc) cls.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    // A class left registered by an earlier host in the same process counts as success.
    return RegisterClassExW(&cls) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }

  // Windows start at one pixel and are sized or placed later by those that are shown. The stored
  // pointer is how the static procedures reach this object, so a null result must be checked
  // before use.
  HWND makeWindow(DWORD exStyle, const wchar_t* cls, const wchar_t* title, DWORD style, HWND parent) {
    HWND window = CreateWindowExW(exStyle, cls, title, style, 0, 0, 1, 1, parent, nullptr, instance, nullptr);
    if (window) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return window;
  }

  static HWND taskbar() { return FindWindowW(L"Shell_TrayWnd", nullptr); }

  ScreenRect anchor() const {
    const ScreenRect icon = iconRect(0, 0);
    // A width of 1 means iconRect fell back to the point 0, 0, which is no use as an anchor.
    if (icon.width > 1) return icon;
    if (lastClick) return *lastClick;
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
    // The last pixel inside the work area: one that ends at 1920 by 1040 gives the point 1919,
    // 1039.
    return ScreenRect{info.rcWork.right - 1, info.rcWork.bottom - 1, 1, 1};
  }
};

Win32Host::Win32Host() : impl_(std::make_unique<Impl>()) { impl_->host = this; }

Win32Host::~Win32Host() {
  Impl& s = *impl_;
  if (s.trayAdded) {
    NOTIFYICONDATAW data = s.iconData(0);
    Shell_NotifyIconW(NIM_DELETE, &data);
  }
  if (s.trayIcon) DestroyIcon(s.trayIcon);
  if (HWND widget = s.widget.exchange(nullptr)) DestroyWindow(widget);
  if (s.menu) DestroyMenu(s.menu);
  if (s.noteFont) DeleteObject(s.noteFont);
  if (s.addressFont) DeleteObject(s.addressFont);
  if (s.noteBrush) DeleteObject(s.noteBrush);
}

bool Win32Host::start(DesktopEvents events, std::string& error, unsigned anotherStart) {
  Impl& s = *impl_;
  s.anotherStart = anotherStart;
  s.events = std::move(events);
  if (const char* file = std::getenv("METERLY_TEST_STATE_FILE"); file && *file) {
    s.stateFile = file;
    s.testDpiChanged = RegisterWindowMessageW(L"com.norvane.meterly.test-dpi-changed");
  }
  // Tests: the notification area refuses the icon this many times first, as at logon.
  if (const char* refusals = std::getenv("METERLY_TEST_TRAY_REFUSALS"); refusals && *refusals) {
    s.trayRefusals = std::max(0, std::atoi(refusals));
  }
  // Tests: the system refuses to draw the widget as a layered child of the taskbar.
  if (const char* refuse = std::getenv("METERLY_TEST_REFUSE_LAYERED_CHILD"); refuse && *refuse == '1') {
    s.refuseLayeredChild = true;
  }
  if (!s.registerClass(kQueueClass, guardedProc<Impl::queueProc>) ||
      !s.registerClass(kTrayClass, guardedProc<Impl::trayProc>) ||
      !s.registerClass(kPopoverClass, guardedProc<Impl::popoverProc>) ||
      !s.registerClass(kWidgetClass, guardedProc<Impl::widgetProc>)) {
    error = "não foi possível registrar as janelas";
    return false;
  }
  s.queueWindow = s.makeWindow(0, kQueueClass, L"", 0, HWND_MESSAGE);
  // A hidden top-level window owns the icon: only top-level windows hear that the taskbar was recreated.
  s.trayWindow = s.makeWindow(WS_EX_TOOLWINDOW, kTrayClass, L"Meterly", WS_POPUP, nullptr);
  s.popover = s.makeWindow(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kPopoverClass, L"Meterly", WS_POPUP, nullptr);
  if (!s.queueWindow || !s.trayWindow || !s.popover) {
    logFailure("CreateWindowExW", GetLastError());
    error = "não foi possível criar as janelas";
    return false;
  }
  const UINT dpi = dpiOfMonitor(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
  SetWindowPos(s.popover, nullptr, 0, 0, MulDiv(kPopoverLogicalWidth, static_cast<int>(dpi), 96),
               MulDiv(kPopoverLogicalHeight, static_cast<int>(dpi), 96), SWP_NOZORDER | SWP_NOACTIVATE);
  // Windows 11 rounds the popover like its own flyouts; older systems ignore the attribute.
  const DWORD round = 2;  // DWMWCP_ROUND
  DwmSetWindowAttribute(s.popover, 33 /* DWMWA_WINDOW_CORNER_PREFERENCE */, &round, sizeof(round));
  s.darkPopover = !appsUseLightTheme();
  applyPopoverTheme(s.popover, s.darkPopover);
  // The page's runtime calls back on this thread, which must be a single-threaded apartment. S_FALSE (already
  // one) is as good; a thread already in another apartment cannot host the view, and the note says so.
  const HRESULT apartment = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(apartment)) logFailure("CoInitializeEx", static_cast<unsigned long>(apartment));
  s.page = std::make_unique<PopoverPage>(s.popover, *this, s.events, [&s] {
    s.layoutNote();
    s.writeState();
  });
  s.page->start();
  s.taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
  s.menu = CreatePopupMenu();
  for (std::size_t i = 0; i < kTrayMenu.size(); ++i) {
    AppendMenuW(s.menu, MF_STRING, i + 1, utf8ToWide(kTrayMenu[i].label).c_str());
  }
  s.addTrayIcon();  // refused, it is offered again until the notification area takes it
  return true;
}

int Win32Host::run() {
  MSG message;
  // GetMessageW returns 0 for WM_QUIT and -1 for an error; comparing with zero ends the loop in
  // both cases.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // Every way out (the menu, the installer's close request, an update's restart) leaves the loop here: the
  // icon goes with the app instead of staying in the notification area until the pointer passes over it.
  impl_->removeTrayIcon();
  return impl_->exitCode;
}

ScreenRect Win32Host::trayAnchor() const { return impl_->anchor(); }

// The work is queued before the message is posted, so the UI thread cannot wake up and miss it.
// The caller does not wait for the work to run.
void Win32Host::runOnUiThread(UiWork work) {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.queueMutex);
    s.queue.push_back(std::move(work));
  }
  PostMessageW(s.queueWindow, kRunQueued, 0, 0);
}

void Win32Host::emit(const std::string& event, const Json& payload) {
  // Events sent before start() has created the page are dropped, not kept for later.
  if (impl_->page) impl_->page->emit(event, payload);
}

// Tells whether the icon's owner window exists, so the answer stays true while the notification
// area is refusing the icon and the timer is retrying.
bool Win32Host::hasTrayIcon() const { return impl_->trayWindow != nullptr; }

void Win32Host::setTrayImage(const RgbaImage& image) {
  Impl& s = *impl_;
  // The new icon is made before the old one is destroyed, so an empty image or a failure leaves
  // the current icon in place.
  HICON icon = makeIcon(image);
  if (!icon) return;
  if (s.trayIcon) DestroyIcon(s.trayIcon);
  s.trayIcon = icon;
  s.trayImage = image;
  s.updateTrayIcon();
}

void Win32Host::setTrayTooltip(const std::string& text) {
  // The full text is kept here; iconData cuts it to the shell's limit each time it is sent.
  impl_->tooltip = utf8ToWide(text);
  impl_->updateTrayIcon();
}

std::optional<double> Win32Host::primaryMonitorScale() const {
  return dpiOfMonitor(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY)) / 96.0;
}

std::vector<MonitorArea> Win32Host::monitors() const {
  std::vector<MonitorArea> out;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
        MONITORINFO info{};
        info.cbSize = sizeof(info);
        if (GetMonitorInfoW(monitor, &info)) {
          reinterpret_cast<std::vector<MonitorArea>*>(data)->push_back(
              MonitorArea{toScreenRect(info.rcMonitor), toScreenRect(info.rcWork), dpiOfMonitor(monitor) / 96.0});
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

// Gives the window's place even while it is hidden; popoverVisible answers the other question.
std::optional<ScreenRect> Win32Host::popoverRect() const {
  RECT r;
  if (!impl_->popover || !GetWindowRect(impl_->popover, &r)) return std::nullopt;
  return toScreenRect(r);
}

bool Win32Host::popoverVisible() const { return impl_->popover && IsWindowVisible(impl_->popover); }

void Win32Host::setPopoverRect(const ScreenRect& rect) {
  SetWindowPos(impl_->popover, nullptr, rect.x, rect.y, rect.width, rect.height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Host::resizePopoverLogical(double width, double height) {
  RECT r;
  GetWindowRect(impl_->popover, &r);
  // The scale is that of the monitor nearest the window's present place, so a move to another
  // monitor must come before the resize. At 125%, 360 by 400.5 becomes 450 by 501 pixels.
  const double scale = dpiOfMonitor(MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST)) / 96.0;
  SetWindowPos(impl_->popover, nullptr, 0, 0, static_cast<int>(std::lround(width * scale)),
               static_cast<int>(std::lround(height * scale)), SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
}

void Win32Host::showPopover() {
  if (impl_->page) impl_->page->windowShown(true);
  ShowWindow(impl_->popover, SW_SHOW);
  SetForegroundWindow(impl_->popover);
  SetFocus(impl_->popover);
}

void Win32Host::hidePopover() {
  ShowWindow(impl_->popover, SW_HIDE);
  if (impl_->page) impl_->page->windowShown(false);
}

// The page colours itself; the window follows for what shows around and under it.
void Win32Host::setPopoverTheme(const std::optional<std::string>& theme) {
  Impl& s = *impl_;
  // Without a theme the popover follows the system's setting for apps; a theme other than "dark"
  // counts as light.
  s.darkPopover = theme ? *theme == "dark" : !appsUseLightTheme();
  applyPopoverTheme(s.popover, s.darkPopover);
  InvalidateRect(s.popover, nullptr, TRUE);
}

std::optional<PanelMetrics> Win32Host::panelMetrics() const {
  HWND bar = Impl::taskbar();
  RECT r;
  if (!bar || !GetWindowRect(bar, &r)) return std::nullopt;
  const int height = r.bottom - r.top, width = r.right - r.left;
  // A bar 1920 wide and 48 high passes; one 62 wide and 1080 high is vertical and yields no
  // metrics.
  if (height <= 0 || width < height) return std::nullopt;  // missing or vertical
  // GetDpiForWindow returns 0 for a window that has gone, so the floor of 96 keeps the scale at 1
  // or more.
  const UINT dpi = std::max<UINT>(GetDpiForWindow(bar), 96);
  return PanelMetrics{static_cast<std::uint32_t>(height), static_cast<float>(dpi) / 96.0f};
}

// Reads the taskbar's own theme setting, which is separate from the one for apps used by the
// popover. If neither read below succeeds, the panel counts as dark.
bool Win32Host::lightPanel() const {
  DWORD value = 0;
  DWORD size = sizeof(value);
  const LSTATUS status =
      RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"SystemUsesLightTheme", RRF_RT_REG_DWORD | RRF_RT_DWORD, nullptr, &value, &size);
  if (status == ERROR_SUCCESS) return value == 1;
  DWORD bigEndian = 0;
  // The size is both input and output, so it is set again before the second read.
  size = sizeof(bigEndian);
  DWORD type = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"SystemUsesLightTheme", RRF_RT_ANY, &type, &bigEndian, &size) == ERROR_SUCCESS &&
      type == REG_DWORD_BIG_ENDIAN && size == 4) {
    // A big-endian 1 is stored as 00 00 00 01 and loads here as 0x01000000; swapping the bytes
    // turns it back into 1.
    return _byteswap_ulong(bigEndian) == 1;
  }
  return false;
}

bool Win32Host::systemAnimations() const {
  BOOL on = TRUE;
  // When the setting cannot be read, animations count as on.
  if (!SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &on, 0)) return true;
  return on != FALSE;
}

void Win32Host::presentWidget(const WidgetImage& image) {
  Impl& s = *impl_;
  HWND bar = Impl::taskbar();
  if (!bar || image.width == 0 || image.height == 0) return;
  HWND window = s.widget.load();
  const bool placed = window && IsWindow(window) && (s.widgetOwnWindow || GetParent(window) == bar);
  if (!placed) {
    if (HWND old = s.widget.exchange(nullptr)) DestroyWindow(old);
    if (s.widgetOwnWindow) {
      // Over the taskbar, not in it: owned by the taskbar, so it stays above it, and goes where it goes
      // (hidden with it), without being above every other window.
      window = s.makeWindow(WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW, kWidgetClass, L"",
                            WS_POPUP | WS_VISIBLE, bar);
      if (!window) return logFailure("CreateWindowExW(widget)", GetLastError());
    } else {
      window = s.makeWindow(WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW, kWidgetClass, L"", WS_POPUP, nullptr);
      if (!window) return logFailure("CreateWindowExW(widget)", GetLastError());
      // The child style comes before the new parent, and the frame is told of the change ("SetParent
      // function", learn.microsoft.com/windows/win32/api/winuser/nf-winuser-setparent).
      SetWindowLongPtrW(window, GWL_STYLE, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS);
      if (!SetParent(window, bar)) logFailure("SetParent(widget, Shell_TrayWnd)", GetLastError());
      SetWindowPos(window, nullptr, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    }
    s.widget.store(window);
  }

  RECT barRect{}, notify{};
  GetWindowRect(bar, &barRect);
  if (HWND area = FindWindowExW(bar, nullptr, L"TrayNotifyWnd", nullptr)) GetWindowRect(area, &notify);
  const auto metrics = panelMetrics();
  const float scale = metrics ? metrics->scale : 1.0f;
  const int anchor = !IsRectEmpty(&notify) ? notify.left - barRect.left
                                           : barRect.right - static_cast<int>(280 * scale) - barRect.left;
  const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  // In the taskbar's coordinates as its child; on the screen as a window of its own.
  const int x = anchor - w - static_cast<int>(6 * scale) + (s.widgetOwnWindow ? barRect.left : 0);
  const int y = ((barRect.bottom - barRect.top) - h) / 2 + (s.widgetOwnWindow ? barRect.top : 0);
  SetWindowPos(window, nullptr, x, y, w, h, SWP_NOACTIVATE | SWP_NOZORDER);

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool drawn = false;
  DWORD why = 0;
  if (bitmap && memory) {
    std::copy(image.bgra.begin(), image.bgra.end(), static_cast<std::uint8_t*>(bits));
    HGDIOBJ previous = SelectObject(memory, bitmap);
    POINT source{0, 0};
    SIZE size{w, h};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    const bool refused = s.refuseLayeredChild && !s.widgetOwnWindow;
    drawn = !refused && UpdateLayeredWindow(window, screen, nullptr, &size, memory, &source, 0, &blend, ULW_ALPHA);
    why = refused ? ERROR_INVALID_PARAMETER : GetLastError();
    SelectObject(memory, previous);
  }
  if (bitmap) DeleteObject(bitmap);
  if (memory) DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  if (drawn || !bitmap || !memory) {
    s.widgetFailures = 0;
    return;
  }
  // Logged once per run of failures, not every frame.
  if (s.widgetFailures++ == 0) {
    logFailure(s.widgetOwnWindow ? "UpdateLayeredWindow(widget)" : "UpdateLayeredWindow(widget, filho da barra)", why);
  }
  // Windows draws layered child windows only for programs that declare Windows 8 or later ("Layered
  // Windows", learn.microsoft.com/windows/win32/winmsg/window-features#layered-windows). Refused frame after
  // frame while the taskbar is its parent, the widget becomes a window of its own over the taskbar.
  if (!s.widgetOwnWindow && s.widgetFailures >= kRefusedFrames && GetParent(window) == bar) {
    platform::diagnostic("widget: janela própria sobre a barra de tarefas");
    s.widgetOwnWindow = true;
    s.widgetFailures = 0;
    if (HWND old = s.widget.exchange(nullptr)) DestroyWindow(old);
    presentWidget(image);
  }
}

void Win32Host::destroyWidget() {
  // Calling this with no widget, or twice in a row, does nothing.
  if (HWND window = impl_->widget.exchange(nullptr)) DestroyWindow(window);
}

// The tray icon's notification, which current Windows shows as a toast; a click on it opens the popover.
void Win32Host::notify(const std::string& title, const std::string& body) {
  Impl& s = *impl_;
  if (!s.trayAdded) return;
  NOTIFYICONDATAW data = s.iconData(NIF_INFO);
  const auto copyInto = [](const std::string& text, auto& field) {
    const std::wstring wide = utf8ToWide(text);
    const std::size_t n = std::min<std::size_t>(wide.size(), std::size(field) - 1);
    std::copy_n(wide.data(), n, field);
    field[n] = L'\0';
  };
  copyInto(title, data.szInfoTitle);
  copyInto(body, data.szInfo);
  // The icon at its own small size: with NIIF_LARGE_ICON the system would stretch this 16 px image to the
  // large icon's size ("NOTIFYICONDATAW structure", learn.microsoft.com/windows/win32/api/shellapi).
  data.dwInfoFlags = NIIF_USER;
  data.hBalloonIcon = s.trayIcon;
  if (!Shell_NotifyIconW(NIM_MODIFY, &data)) logFailure("Shell_NotifyIconW(NIF_INFO)");
  s.notifications.push_back(Json{{"title", title}, {"body", body}});
  s.writeState();
}

void Win32Host::exit(int code) {
  // run() returns this stored code after the loop ends. PostQuitMessage reaches only the calling
  // thread's queue, so the call must come from the thread that runs the loop.
  impl_->exitCode = code;
  PostQuitMessage(code);
}

}  // namespace meterly::shell
