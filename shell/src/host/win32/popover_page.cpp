#include "host/win32/popover_page.hpp"

#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <string_view>
#include <vector>

#include "commands.hpp"
#include "host/page_files.hpp"
#include "host/win32/webview2_abi.hpp"
#include "host/win32/webview2_runtime.hpp"
#include "platform/diagnostic_log.hpp"
#include "util/text.hpp"

namespace meterly::shell {
namespace {

namespace wv = webview2;

// The page's origin: a name of ours under .localhost, which never leaves the machine, answered by the
// program itself through resource requests. The trailing "/" makes every comparison end the host name, so
// "https://app.meterly.localhost.example/" or "https://app.meterly.localhost@example/" never pass.
constexpr std::wstring_view kOrigin = L"https://app.meterly.localhost/";
constexpr wchar_t kOriginFilter[] = L"https://app.meterly.localhost/*";
constexpr wchar_t kStartPage[] = L"https://app.meterly.localhost/index.html";
constexpr int kAllResourceContexts = 0;
constexpr int kProgrammaticFocus = 0;
constexpr wchar_t kDownloadPage[] = L"https://developer.microsoft.com/microsoft-edge/webview2/";
// Starting the environment is tried again while the runtime may still be starting or updating (the public
// loaders retry it too): these many times more, after these waits.
constexpr UINT kStartRetryDelaysMs[] = {500, 1000, 2000, 4000};
// The view is made again after its browser process ends (a crash, a runtime update: "Handling process-related
// events in WebView2", learn.microsoft.com/microsoft-edge/webview2/concepts/process-related-events), but a
// runtime that keeps ending shows the note: after this many ends within kRestartWindowMs.
constexpr int kMaxRestarts = 3;
constexpr ULONGLONG kRestartWindowMs = 5 * 60 * 1000;
constexpr UINT_PTR kPageRetryTimer = PopoverPage::kRetryTimer;
constexpr UINT_PTR kPageSuspendTimer = PopoverPage::kSuspendTimer;
// COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL.
constexpr int kMemoryNormal = 0, kMemoryLow = 1;

// A popover hidden this long has its view suspended (as the Linux app gives its web view back after the same
// minute): the next opening resumes it, which takes no loading. The footprint benchmark and the tests shorten
// the wait; the app itself never sets the variable.
UINT suspendAfterMs() {
  if (const char* text = std::getenv("METERLY_TEST_RELEASE_AFTER_SECONDS"); text && *text) {
    const long seconds = std::strtol(text, nullptr, 10);
    if (seconds > 0 && seconds < 86400) return static_cast<UINT>(seconds * 1000);
  }
  return 60 * 1000;
}
constexpr int kBrowserProcessExited = 0;
constexpr int kRenderProcessExited = 1;
constexpr int kRenderProcessUnresponsive = 2;

bool underOrigin(std::wstring_view uri) { return uri.substr(0, kOrigin.size()) == kOrigin; }

// An http or https address with a host, nothing in it a shell could read as a second argument.
bool isWebAddress(std::wstring_view uri) {
  for (const wchar_t c : uri) {
    if (c <= 0x20 || c == 0x7f || c == L'"') return false;
  }
  std::wstring lower(uri.substr(0, 8));
  for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
  std::size_t rest = 0;
  if (lower.rfind(L"https://", 0) == 0) rest = 8;
  else if (lower.rfind(L"http://", 0) == 0) rest = 7;
  else return false;
  const std::size_t end = uri.find_first_of(L"/?#", rest);
  return (end == std::wstring_view::npos ? uri.size() : end) > rest;
}

// ShellExecuteW opens files and programs as readily as addresses, so callers pass only text that
// isWebAddress() accepted.
void openInBrowser(const std::wstring& uri) {
  ShellExecuteW(nullptr, L"open", uri.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// A string the runtime allocated, freed when it goes.
class RuntimeString {
 public:
  RuntimeString() = default;
  ~RuntimeString() { CoTaskMemFree(text_); }
  RuntimeString(const RuntimeString&) = delete;
  RuntimeString& operator=(const RuntimeString&) = delete;
  // For one call per object: a second would overwrite the pointer and leave the first string
  // unfreed.
  LPWSTR* out() { return &text_; }
  std::wstring str() const { return text_ ? std::wstring(text_) : std::wstring(); }

 private:
  LPWSTR text_ = nullptr;
};

template <typename T>
void release(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

std::string hresultText(HRESULT result) {
  char text[16];
  // Pads to eight digits, so E_FAIL reads "0x80004005"; with its terminator that takes 11 of the
  // 16 characters.
  std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

// Invalid UTF-8 becomes U+FFFD under this handler, where the default one would throw.
std::string toJsonText(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

struct PopoverPage::Impl {
  HWND window;
  Host& host;
  const DesktopEvents& events;
  std::function<void()> stateChanged;
  std::string stateName = "starting";
  std::wstring note;
  std::wstring noteAddress;
  wv::Environment::Type* environment = nullptr;
  wv::Controller::Type* controller = nullptr;
  wv::WebView::Type* webview = nullptr;
  // Which making of the view this is: a completion that arrives after the view was dropped is ignored.
  unsigned generation = 0;
  std::size_t startAttempt = 0;
  std::vector<ULONGLONG> browserEnds, rendererEnds;
  bool versionLogged = false;
  bool suspended = false;  // TrySuspend succeeded and nothing resumed the view since

  Impl(HWND w, Host& h, const DesktopEvents& e, std::function<void()> changed)
      : window(w), host(h), events(e), stateChanged(std::move(changed)) {}

  ~Impl() { drop(); }

  // Lets go of the view and everything of it (after its browser ended, or before the note).
  void drop() {
    ++generation;
    KillTimer(window, kPageRetryTimer);
    KillTimer(window, kPageSuspendTimer);
    suspended = false;
    if (controller) wv::Controller::Close::call(controller);
    release(webview);
    release(controller);
    release(environment);
  }

  void show(const char* state, std::wstring text) {
    if (std::string_view(state) != "missing") noteAddress.clear();
    stateName = state;
    note = std::move(text);
    InvalidateRect(window, nullptr, TRUE);
    if (stateChanged) stateChanged();
  }

  void fail(const std::string& why) {
    platform::diagnostic("falhou: WebView2 · " + why);
    if (controller) wv::Controller::put_IsVisible::call(controller, FALSE);  // the note shows, not the view
    show("failed", utf8ToWide("O painel não pôde ser aberto: o WebView2 falhou (" + why + ")."));
  }

  void missing(const std::string& why) {
    platform::diagnostic("WebView2: nenhum runtime utilizável (" + why + ")");
    const std::string detail = why == wv::kRuntimeAbsent ? "." : " (" + why + ").";
    noteAddress = kDownloadPage;
    show("missing", utf8ToWide("O painel precisa do runtime WebView2 da Microsoft, que não foi encontrado neste "
                               "computador" + detail + "\n\nBaixe-o na página da Microsoft:"));
  }

  // A start that failed is tried again after a wait, while there are waits left; then the note says why.
  void startFailed(const std::string& why) {
    if (startAttempt < std::size(kStartRetryDelaysMs)) {
      platform::diagnostic("WebView2: o ambiente não começou (" + why + "); nova tentativa");
      SetTimer(window, kPageRetryTimer, kStartRetryDelaysMs[startAttempt++], nullptr);
      return;
    }
    fail(why);
  }

  void start() {
    // Searched again at every start: an update of the runtime moves it to a folder of the new version.
    const wv::RuntimeSearch search = wv::findInstalledRuntime();
    if (!search.found) return missing(search.reason);
    if (!versionLogged) {
      platform::diagnostic("WebView2: runtime " + search.runtime.version + (search.runtime.perUser ? " (do usuário)" : ""));
      versionLogged = true;
    }
    // The engine's own DLLs are beside it, not beside the program. It stays loaded for the process.
    HMODULE engine = LoadLibraryExW(search.runtime.engine.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!engine) return startFailed("a DLL não carregou, erro " + std::to_string(GetLastError()));
    const auto entry = reinterpret_cast<wv::CreateEnvironmentEntry>(
        reinterpret_cast<void*>(GetProcAddress(engine, wv::kCreateEnvironmentExport)));
    if (!entry) return missing("a versão " + search.runtime.version + " não tem o ponto de entrada esperado");
    const std::wstring profile = wv::userDataFolder();
    if (profile.empty()) return fail("a pasta de dados do usuário não pôde ser criada");
    show("starting", {});
    const unsigned current = generation;
    auto* completed = wv::Callback<wv::EnvironmentCompleted::Invoke>::make(
        [this, current](HRESULT result, wv::Environment::Type* made) {
          return current == generation ? environmentMade(result, made) : S_OK;
        });
    const HRESULT result = entry(true, 0, profile.c_str(), nullptr, completed->get());
    completed->Release();
    if (FAILED(result)) startFailed("ambiente " + hresultText(result));
  }

  HRESULT environmentMade(HRESULT result, wv::Environment::Type* made) {
    if (FAILED(result) || !made) {
      startFailed("ambiente " + hresultText(result));
      return S_OK;
    }
    made->AddRef();
    environment = made;
    const unsigned current = generation;
    auto* completed = wv::Callback<wv::ControllerCompleted::Invoke>::make([this, current](HRESULT code, wv::Controller::Type* view) {
      return current == generation ? controllerMade(code, view) : S_OK;
    });
    const HRESULT started = wv::Environment::CreateCoreWebView2Controller::call(environment, window, completed->get());
    completed->Release();
    if (FAILED(started)) fail("controlador " + hresultText(started));
    return S_OK;
  }

  HRESULT controllerMade(HRESULT result, wv::Controller::Type* made) {
    if (FAILED(result) || !made) {
      fail("controlador " + hresultText(result));
      return S_OK;
    }
    made->AddRef();
    controller = made;
    // Clear, so the page's rounded corners show the window under them rather than white.
    if (auto* second = wv::queryController2(controller)) {
      wv::Controller2::put_DefaultBackgroundColor::call(second, wv::Color{0, 0, 0, 0});
      second->Release();
    }
    windowResized();
    wv::Controller::put_IsVisible::call(controller, TRUE);
    if (FAILED(wv::Controller::get_CoreWebView2::call(controller, &webview)) || !webview) {
      fail("sem a visão");
      return S_OK;
    }
    configure();
    listen();
    const HRESULT filtered =
        wv::WebView::AddWebResourceRequestedFilter::call(webview, kOriginFilter, kAllResourceContexts);
    if (FAILED(filtered)) {
      fail("filtro " + hresultText(filtered));
      return S_OK;
    }
    startAttempt = 0;
    show("ready", {});
    wv::WebView::Navigate::call(webview, kStartPage);
    return S_OK;
  }

  // The browser process ended: the view is closed for good and is made again from a new environment. A page
  // whose renderer ended or hangs is loaded again in the same view.
  HRESULT processFailed(wv::ProcessFailedArgs::Type* args) {
    int kind = -1;
    if (args) wv::ProcessFailedArgs::get_ProcessFailedKind::call(args, &kind);
    platform::diagnostic("WebView2: um processo terminou (tipo " + std::to_string(kind) + ")");
    const bool renderer = kind == kRenderProcessExited || kind == kRenderProcessUnresponsive;
    if (!renderer && kind != kBrowserProcessExited) return S_OK;  // helpers the runtime starts again by itself
    // A page or a runtime that keeps failing ends in the note, not in a loop of reloads or remakes.
    std::vector<ULONGLONG>& ends = renderer ? rendererEnds : browserEnds;
    const ULONGLONG now = GetTickCount64();
    std::erase_if(ends, [now](ULONGLONG at) { return now - at > kRestartWindowMs; });
    ends.push_back(now);
    if (static_cast<int>(ends.size()) >= kMaxRestarts) {
      fail(std::string(renderer ? "a página" : "o navegador") + " terminou " + std::to_string(ends.size()) + " vezes");
      return S_OK;
    }
    if (renderer) {
      if (webview) wv::WebView::Navigate::call(webview, kStartPage);
      return S_OK;
    }
    // Not from inside the runtime's own call: the view goes, and is made again, from the message loop.
    if (controller) wv::Controller::put_IsVisible::call(controller, FALSE);
    show("starting", {});
    SetTimer(window, kPageRetryTimer, 0, nullptr);
    return S_OK;
  }

  // No browser of its own shows through: no developer tools, menus, status bar, zoom, dialogs or the
  // browser's keys (reload, find, print...).
  void configure() {
    wv::Settings::Type* settings = nullptr;
    if (FAILED(wv::WebView::get_Settings::call(webview, &settings)) || !settings) return;
    wv::Settings::put_AreDevToolsEnabled::call(settings, FALSE);
    wv::Settings::put_AreDefaultContextMenusEnabled::call(settings, FALSE);
    wv::Settings::put_IsStatusBarEnabled::call(settings, FALSE);
    wv::Settings::put_IsZoomControlEnabled::call(settings, FALSE);
    wv::Settings::put_AreDefaultScriptDialogsEnabled::call(settings, FALSE);
    if (auto* third = wv::querySettings3(settings)) {
      wv::Settings3::put_AreBrowserAcceleratorKeysEnabled::call(third, FALSE);
      third->Release();
    }
    settings->Release();
  }

  void listen() {
    wv::EventToken token{};
    auto* navigation = wv::Callback<wv::NavigationHandler::Invoke>::make(
        [](wv::WebView::Type*, wv::NavigationArgs::Type* args) { return navigationStarting(args); });
    wv::WebView::add_NavigationStarting::call(webview, navigation->get(), &token);
    navigation->Release();
    auto* newWindow = wv::Callback<wv::NewWindowHandler::Invoke>::make(
        [](wv::WebView::Type*, wv::NewWindowArgs::Type* args) { return newWindowRequested(args); });
    wv::WebView::add_NewWindowRequested::call(webview, newWindow->get(), &token);
    newWindow->Release();
    auto* resource = wv::Callback<wv::ResourceHandler::Invoke>::make(
        [this](wv::WebView::Type*, wv::ResourceArgs::Type* args) { return resourceRequested(args); });
    wv::WebView::add_WebResourceRequested::call(webview, resource->get(), &token);
    resource->Release();
    auto* message = wv::Callback<wv::MessageHandler::Invoke>::make(
        [this](wv::WebView::Type*, wv::MessageArgs::Type* args) { return messageReceived(args); });
    wv::WebView::add_WebMessageReceived::call(webview, message->get(), &token);
    message->Release();
    auto* failed = wv::Callback<wv::ProcessFailedHandler::Invoke>::make(
        [this](wv::WebView::Type*, wv::ProcessFailedArgs::Type* args) { return processFailed(args); });
    wv::WebView::add_ProcessFailed::call(webview, failed->get(), &token);
    failed->Release();
  }

  // Only the page's own origin loads; a link the user follows to a web address opens in the browser.
  static HRESULT navigationStarting(wv::NavigationArgs::Type* args) {
    RuntimeString uri;
    wv::NavigationArgs::get_Uri::call(args, uri.out());
    const std::wstring address = uri.str();
    if (underOrigin(address)) return S_OK;
    // An address that could not be read is empty, so it is cancelled too; byUser stays FALSE if
    // its query fails, and nothing opens.
    wv::NavigationArgs::put_Cancel::call(args, TRUE);
    BOOL byUser = FALSE;
    wv::NavigationArgs::get_IsUserInitiated::call(args, &byUser);
    if (byUser && isWebAddress(address)) openInBrowser(address);
    return S_OK;
  }

  // The view never opens windows: web addresses go to the browser, anything else nowhere.
  static HRESULT newWindowRequested(wv::NewWindowArgs::Type* args) {
    // Set before the address is read, so a failed read still opens no window.
    wv::NewWindowArgs::put_Handled::call(args, TRUE);
    RuntimeString uri;
    wv::NewWindowArgs::get_Uri::call(args, uri.out());
    if (isWebAddress(uri.str())) openInBrowser(uri.str());
    return S_OK;
  }

  HRESULT resourceRequested(wv::ResourceArgs::Type* args) {
    wv::ResourceRequest::Type* request = nullptr;
    if (FAILED(wv::ResourceArgs::get_Request::call(args, &request)) || !request) return S_OK;
    RuntimeString uri, method;
    wv::ResourceRequest::get_Uri::call(request, uri.out());
    wv::ResourceRequest::get_Method::call(request, method.out());
    request->Release();
    const std::wstring address = uri.str();
    const EmbeddedFile* file = underOrigin(address) ? pageFileAt(utf16ToUtf8(address.substr(kOrigin.size())))
                                                    : nullptr;
    const std::wstring verb = method.str();
    IStream* content = nullptr;
    int status = 404;
    const wchar_t* reason = L"Not Found";
    // 404 stands unless a branch below replaces it, and the policy header goes out with all three
    // statuses.
    std::string headers = std::string("Content-Security-Policy: ") + kPageContentSecurityPolicy;
    if (file && verb != L"GET" && verb != L"HEAD") {
      status = 405;
      reason = L"Method Not Allowed";
    } else if (file) {
      status = 200;
      reason = L"OK";
      headers = std::string("Content-Type: ") + pageContentType(file->name) + "\r\n" + headers;
      content = SHCreateMemStream(file->bytes.data(), static_cast<UINT>(file->bytes.size()));
    }
    wv::ResourceResponse::Type* response = nullptr;
    const HRESULT made = wv::Environment::CreateWebResourceResponse::call(
        environment, content, status, reason, utf8ToWide(headers).c_str(), &response);
    if (content) content->Release();
    if (SUCCEEDED(made) && response) {
      wv::ResourceArgs::put_Response::call(args, response);
      response->Release();
    }
    return S_OK;
  }

  HRESULT messageReceived(wv::MessageArgs::Type* args) {
    RuntimeString source;
    wv::MessageArgs::get_Source::call(args, source.out());
    if (!underOrigin(source.str())) return S_OK;  // not our page: not even an answer
    RuntimeString text;
    if (FAILED(wv::MessageArgs::get_WebMessageAsJson::call(args, text.out()))) return S_OK;
    const auto message = readPageMessage(utf16ToUtf8(text.str()));
    if (!message || message->id.is_null()) return S_OK;
    const Json id = message->id;
    if (!message->command) {
      post(Json{{"id", id}, {"ok", false}, {"error", "mensagem inválida"}});
      return S_OK;
    }
    if (!events.command) return S_OK;
    events.command(*message->command, message->args,
                   [this, id](CommandResult result) {
                     host.runOnUiThread([this, id, result = std::move(result)](UiHost&) {
                       if (const auto* value = std::get_if<Json>(&result)) {
                         post(Json{{"id", id}, {"ok", true}, {"value", *value}});
                       } else {
                         post(Json{{"id", id}, {"ok", false}, {"error", std::get<CommandError>(result).message}});
                       }
                     });
                   });
    return S_OK;
  }

  void post(const Json& message) {
    if (!webview) return;
    // A suspended page takes its messages awake; it is suspended again once the popover stayed hidden
    // another while.
    if (suspended) {
      resume();
      SetTimer(window, kPageSuspendTimer, suspendAfterMs(), nullptr);
    }
    wv::WebView::PostWebMessageAsJson::call(webview, utf8ToWide(toJsonText(message)).c_str());
  }

  // Microsoft's ICoreWebView2_19 MemoryUsageTargetLevel ("ICoreWebView2_19",
  // learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2_19): low while the popover is
  // hidden, so the runtime gives back what it can; a runtime older than that interface has nothing to ask.
  void memoryTarget(int level) {
    if (auto* v19 = wv::queryWebView19(webview)) {
      wv::WebView19::put_MemoryUsageTargetLevel::call(v19, level);
      release(v19);
    }
  }

  // Microsoft's ICoreWebView2_3 TrySuspend ("ICoreWebView2_3",
  // learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2_3, and CoreWebView2.Resume):
  // the view must be invisible first (IsVisible false), and the result arrives through the message loop; "WebView will be automatically resumed when it becomes visible",
  // and Resume is called before anything else reaches it anyway.
  void trySuspend() {
    KillTimer(window, kPageSuspendTimer);
    if (suspended || IsWindowVisible(window)) return;
    auto* v3 = wv::queryWebView3(webview);
    if (!v3) return;
    const unsigned made = generation;
    auto* done = wv::Callback<wv::SuspendCompleted::Invoke>::make([this, made](HRESULT error, BOOL ok) {
      // A popover shown before the answer came is awake again (a view that becomes visible is resumed).
      if (made == generation) suspended = SUCCEEDED(error) && ok && !IsWindowVisible(window);
      return S_OK;
    });
    if (FAILED(wv::WebView3::TrySuspend::call(v3, done->get()))) platform::diagnostic("WebView2: TrySuspend recusado");
    done->Release();
    release(v3);
  }

  void resume() {
    if (!suspended) return;
    suspended = false;
    if (auto* v3 = wv::queryWebView3(webview)) {
      wv::WebView3::Resume::call(v3);
      release(v3);
    }
  }

  void windowResized() {
    if (!controller) return;
    RECT bounds{};
    GetClientRect(window, &bounds);
    wv::Controller::put_Bounds::call(controller, bounds);
  }
};

PopoverPage::PopoverPage(void* window, Host& host, const DesktopEvents& events, std::function<void()> stateChanged)
    : impl_(std::make_unique<Impl>(static_cast<HWND>(window), host, events, std::move(stateChanged))) {}

// Defined here because deleting through the unique_ptr needs the complete Impl, which the header
// only declares.
PopoverPage::~PopoverPage() = default;

void PopoverPage::start() { impl_->start(); }

// The pointer leads into stateName and is good only until the next show().
const char* PopoverPage::state() const { return impl_->stateName.c_str(); }

const std::wstring& PopoverPage::note() const { return impl_->note; }

const std::wstring& PopoverPage::noteAddress() const { return impl_->noteAddress; }

void PopoverPage::timer(unsigned long long id) {
  if (id == kPageSuspendTimer) return impl_->trySuspend();
  if (id != kPageRetryTimer) return;
  KillTimer(impl_->window, kPageRetryTimer);
  impl_->drop();
  impl_->start();
}

void PopoverPage::openNoteAddress() {
  if (!impl_->noteAddress.empty()) openInBrowser(impl_->noteAddress);
}

void PopoverPage::windowResized() { impl_->windowResized(); }

void PopoverPage::windowMoved() {
  if (impl_->controller) wv::Controller::NotifyParentWindowPositionChanged::call(impl_->controller);
}

// Microsoft's CoreWebView2Controller.IsVisible documentation: a host should make the view invisible while its
// window is hidden (Chromium throttles the page's animations and tasks, and WebView2 purges caches), and
// visible again when the window shows. Only a view that is up (state "ready") is shown again; a failed or
// restarting one keeps its note. Hidden, the view's memory target goes to low at once and the view is
// suspended after a minute; shown, it is resumed and its target is normal again before it is visible.
void PopoverPage::windowShown(bool shown) {
  if (!impl_->controller) return;
  if (shown && std::string_view(impl_->stateName) != "ready") return;
  if (shown) {
    KillTimer(impl_->window, kPageSuspendTimer);
    impl_->resume();
    impl_->memoryTarget(kMemoryNormal);
    wv::Controller::put_IsVisible::call(impl_->controller, TRUE);
    return;
  }
  wv::Controller::put_IsVisible::call(impl_->controller, FALSE);
  if (!impl_->webview) return;
  impl_->memoryTarget(kMemoryLow);
  SetTimer(impl_->window, kPageSuspendTimer, suspendAfterMs(), nullptr);
}

void PopoverPage::windowFocused(bool focused) {
  // Focus given to the popover window does not pass to the view by itself. On loss only the event
  // is sent.
  if (focused && impl_->controller) wv::Controller::MoveFocus::call(impl_->controller, kProgrammaticFocus);
  emit("window-focus", Json(focused));
}

void PopoverPage::emit(const std::string& event, const Json& payload) {
  impl_->post(Json{{"event", event}, {"payload", payload}});
}

}  // namespace meterly::shell
