// A stand-in for the WebView2 runtime's engine DLL, for the Windows desktop tests under Wine, which has no
// runtime. It exports the entry point the installed runtime's engine exports and implements the interfaces
// the host calls, as plain vtables filled slot by slot from its own list of slot numbers and IIDs (written
// separately from the host's declarations). Every call is appended, as one JSON object a line, to
// calls.jsonl in the folder named by METERLY_WEBVIEW_STANDIN; a slot the host should never call is recorded as
// "unexpected". The test acts as the page by dropping action files into that folder's "actions" folder, read
// on the UI thread every 50 ms in name order:
//   {"do": "navigate", "uri": U, "user": true|false}    NavigationStarting, then the load when not cancelled
//   {"do": "new-window", "uri": U}                      NewWindowRequested
//   {"do": "request", "uri": U, "method": "GET"}        WebResourceRequested when a filter matches U
//   {"do": "message", "source": S, "json": J}           WebMessageReceived from a document at S
//   {"do": "process-failed", "kind": K}                 ProcessFailed of that kind; kind 0 (the browser
//                                                       process ended) also closes the view for good
// and reads the outcome of each in calls.jsonl ("navigation", "new-window", "response", ...).
// With METERLY_WEBVIEW_STANDIN_FAIL=environment the environment's creation completes with E_FAIL, as a
// runtime that cannot start does; with environment:N only the first N creations fail, as a runtime that is
// still starting (or being updated) does.
#include <windows.h>
#include <objidl.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "util/json_types.hpp"
#include "util/text.hpp"

namespace {

using meterly::Json;

// The interfaces' IIDs, by kind of object.
constexpr GUID kEnvironment{0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
constexpr GUID kController{0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
constexpr GUID kController2{0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
constexpr GUID kWebView{0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
constexpr GUID kSettings{0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
constexpr GUID kSettings3{0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};
constexpr GUID kMessageArgs{0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
constexpr GUID kNavigationArgs{0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
constexpr GUID kNewWindowArgs{0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
constexpr GUID kResourceArgs{0x453e667f, 0x12c7, 0x49d4, {0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a}};
constexpr GUID kRequest{0x97055cd4, 0x512c, 0x4264, {0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5}};
constexpr GUID kResponse{0xaafcc94f, 0xfa27, 0x48fd, {0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xec, 0x9f}};
constexpr GUID kDeferral{0xc10e7f7b, 0xb585, 0x46f0, {0xa6, 0x23, 0x8b, 0xef, 0xbf, 0x3e, 0x4e, 0xe0}};
constexpr GUID kProcessFailedArgs{0x8155a9a4, 0x1474, 0x4a86, {0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca}};
constexpr GUID kWebView3{0xa0d6df20, 0x3b92, 0x416d, {0xaa, 0x0c, 0x43, 0x7a, 0x9c, 0x72, 0x78, 0x57}};
constexpr GUID kWebView19{0x6921f954, 0x79b0, 0x437f, {0xa9, 0x97, 0xc8, 0x58, 0x11, 0x89, 0x7c, 0x68}};
// IUnknown's own IID, which has accepts for every kind of object.
constexpr GUID kUnknown{0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

enum Kind { Environment, Controller, WebView, Settings, NavigationArgs, NewWindowArgs, ResourceArgs, Request,
            Response, MessageArgs, Deferral, ProcessFailedArgs, kKinds };
constexpr const char* kKindNames[] = {"Environment",  "Controller", "WebView",  "Settings",    "NavigationArgs",
                                      "NewWindowArgs", "ResourceArgs", "Request", "Response", "MessageArgs",
                                      "Deferral", "ProcessFailedArgs"};
constexpr std::size_t kSlots = 128;

// ---- the record ----

std::mutex recordMutex;

// Falls back to the current directory when the variable is not set.
std::string folder() {
  const char* dir = std::getenv("METERLY_WEBVIEW_STANDIN");
  return dir ? dir : ".";
}

// The file is opened and closed for each entry, so a test reading it meanwhile finds the finished
// calls, and they survive a process that ends abruptly. Invalid UTF-8 is replaced instead of
// making dump throw. When the file cannot be opened the entry is dropped.
void record(Json entry) {
  std::lock_guard lock(recordMutex);
  const std::string path = folder() + "\\calls.jsonl";
  if (FILE* f = std::fopen(path.c_str(), "ab")) {
    const std::string line = entry.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}

std::string narrow(const wchar_t* text) { return text ? meterly::utf16ToUtf8(std::wstring_view(text)) : ""; }

// COM callers free returned strings with CoTaskMemFree, so the memory has to come from the
// matching allocator. The extra character is the terminator: "ab" takes three wide characters, six
// bytes.
LPWSTR runtimeString(const std::string& text) {
  const std::wstring wide = meterly::utf8ToWide(text);
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
  std::copy(wide.begin(), wide.end(), out);
  out[wide.size()] = L'\0';
  return out;
}

// ---- objects ----

struct Object {
  void** vtable;
  LONG references = 1;
  Kind kind;
  std::string uri, method, source, json;
  bool user = false, cancelled = false, handled = false;
  int status = 0;
  int failedKind = 0;
  std::string reason, headers, body;
  // Used by ResourceArgs: the request is set before the event fires, and the response stays null
  // unless a handler supplies one.
  Object* request = nullptr;
  Object* response = nullptr;
};

// One table per kind, shared by all its objects. The slots are null until buildVtables has run.
void* vtables[kKinds][kSlots];

Object* make(Kind kind) {
  auto* object = new Object{};
  object->vtable = vtables[kind];
  object->kind = kind;
  return object;
}

void addRef(Object* object) { InterlockedIncrement(&object->references); }

// What the runtime would hold: the objects of the one view, its handlers and filters.
struct Runtime {
  Object* environment = nullptr;
  Object* controller = nullptr;
  Object* webview = nullptr;
  Object* settings = nullptr;
  std::vector<std::pair<std::string, IUnknown*>> handlers;  // event name, handler
  std::vector<std::string> filters;
  std::deque<std::function<void()>> queue;
  UINT_PTR timer = 0;
  int environmentsMade = 0;
  bool visible = false;  // the controller's IsVisible
};
Runtime runtime;

void later(std::function<void()> work) { runtime.queue.push_back(std::move(work)); }

// Calls slot 3 of the handler, the first after IUnknown's three, which is where a handler
// interface has its Invoke. The signature is built from the types of the arguments given, so
// callers cast pointers to void* and pass values of the exact width the handler expects.
template <typename... Args>
HRESULT invokeHandler(IUnknown* handler, Args... args) {
  using Entry = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, Args...);
  return reinterpret_cast<Entry>((*reinterpret_cast<void***>(handler))[3])(handler, args...);
}

// Handlers run synchronously, so whatever they set on args can be read as soon as this returns.
// They have to be registered before their event fires, not from inside it, because that would grow
// the vector this loop walks.
void fire(const std::string& event, Object* args) {
  for (auto& [name, handler] : runtime.handlers) {
    if (name == event) invokeHandler(handler, static_cast<void*>(runtime.webview), static_cast<void*>(args));
  }
}

// A star counts as a wildcard at the end of a filter and nowhere else: "abc*" matches "abc" and
// "abcd" but not "ab", while "a*c" matches just itself.
bool filtered(const std::string& uri) {
  return std::any_of(runtime.filters.begin(), runtime.filters.end(), [&uri](const std::string& filter) {
    return !filter.empty() && filter.back() == '*' ? uri.rfind(filter.substr(0, filter.size() - 1), 0) == 0
                                                   : uri == filter;
  });
}

// Plays a page load or fetch through the host's handler and records what came back. A URI that no
// filter matches is recorded with "filtered" false and raises no event.
void requestResource(const std::string& uri, const std::string& method) {
  if (!filtered(uri)) {
    record(Json{{"call", "response"}, {"uri", uri}, {"filtered", false}});
    return;
  }
  Object* args = make(ResourceArgs);
  args->request = make(Request);
  args->request->uri = uri;
  args->request->method = method;
  fire("WebResourceRequested", args);
  Json entry{{"call", "response"}, {"uri", uri}, {"filtered", true}};
  // Set by the host through ResourceArgs slot 5 while the event ran. Without a response the status
  // is recorded as null, which tells "filtered but unanswered" apart from a real status.
  if (Object* response = args->response) {
    entry["status"] = response->status;
    entry["reason"] = response->reason;
    entry["headers"] = response->headers;
    entry["body"] = response->body;
  } else {
    entry["status"] = nullptr;
  }
  record(entry);
}

// Shared by the host's own Navigate call, with user false, and the test's "navigate" action.
void navigate(const std::string& uri, bool user) {
  Object* args = make(NavigationArgs);
  args->uri = uri;
  args->user = user;
  fire("NavigationStarting", args);
  // Written before the load starts, so the log has "navigation" ahead of the "response" it leads
  // to. A cancelled navigation has no "response" entry.
  record(Json{{"call", "navigation"}, {"uri", uri}, {"user", user}, {"cancelled", args->cancelled}});
  if (!args->cancelled) requestResource(uri, "GET");
}

void act(const Json& action) {
  const std::string what = action.value("do", "");
  if (what == "navigate") {
    navigate(action.value("uri", ""), action.value("user", false));
  } else if (what == "new-window") {
    Object* args = make(NewWindowArgs);
    args->uri = action.value("uri", "");
    fire("NewWindowRequested", args);
    record(Json{{"call", "new-window"}, {"uri", args->uri}, {"handled", args->handled}});
  } else if (what == "request") {
    requestResource(action.value("uri", ""), action.value("method", "GET"));
  } else if (what == "message") {
    Object* args = make(MessageArgs);
    args->source = action.value("source", "");
    args->json = action["json"].dump();
    fire("WebMessageReceived", args);
    record(Json{{"call", "message-sent"}, {"source", args->source}});
  } else if (what == "process-failed") {
    Object* args = make(ProcessFailedArgs);
    args->failedKind = action.value("kind", 0);
    fire("ProcessFailed", args);
    record(Json{{"call", "process-failed"}, {"kind", args->failedKind}});
    if (args->failedKind == 0) {
      // The browser is gone: its view, handlers and filters with it; a new environment starts afresh.
      runtime.controller = nullptr;
      runtime.webview = nullptr;
      runtime.settings = nullptr;
      runtime.handlers.clear();
      runtime.filters.clear();
    }
  }
}

void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
  // Queued work goes first, so completions reach the host before new page actions. Work that
  // queues more work has it run in this same tick.
  while (!runtime.queue.empty()) {
    // Taken off the queue before it runs, because the work may itself push to the queue.
    auto work = std::move(runtime.queue.front());
    runtime.queue.pop_front();
    work();
  }
  std::vector<std::filesystem::path> files;
  std::error_code error;
  // With the error code passed in, a missing "actions" folder gives an empty loop instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder() + "\\actions", error)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  // Directory order is unspecified. The paths share one folder, so sorting them sorts by file name
  // and lets a test number its actions.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::string text;
    if (FILE* f = _wfopen(file.c_str(), L"rb")) {
      char buffer[4096];
      std::size_t n;
      while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, n);
      std::fclose(f);
    }
    // Renamed before it is acted on, so an action runs once even if a handler pumps messages and
    // tick is entered again. The outer loop then fails to open the files taken meanwhile, gets
    // empty text and skips them.
    std::filesystem::rename(file, std::filesystem::path(file).replace_extension(".done"), error);
    // Parsing without exceptions gives a discarded value for bad or empty text. That is no object,
    // so the file is consumed without effect.
    const Json action = Json::parse(text, nullptr, false);
    if (action.is_object()) act(action);
  }
}

// ---- IUnknown ----

bool has(Kind kind, REFIID iid) {
  if (IsEqualGUID(iid, kUnknown)) return true;
  switch (kind) {
    case Environment: return IsEqualGUID(iid, kEnvironment);
    case Controller: return IsEqualGUID(iid, kController) || IsEqualGUID(iid, kController2);
    case WebView: return IsEqualGUID(iid, kWebView) || IsEqualGUID(iid, kWebView3) || IsEqualGUID(iid, kWebView19);
    case Settings: return IsEqualGUID(iid, kSettings) || IsEqualGUID(iid, kSettings3);
    case NavigationArgs: return IsEqualGUID(iid, kNavigationArgs);
    case NewWindowArgs: return IsEqualGUID(iid, kNewWindowArgs);
    case ResourceArgs: return IsEqualGUID(iid, kResourceArgs);
    case Request: return IsEqualGUID(iid, kRequest);
    case Response: return IsEqualGUID(iid, kResponse);
    case MessageArgs: return IsEqualGUID(iid, kMessageArgs);
    case Deferral: return IsEqualGUID(iid, kDeferral);
    case ProcessFailedArgs: return IsEqualGUID(iid, kProcessFailedArgs);
    default: return false;
  }
}

// Gives back the same pointer for each accepted IID, with a reference added for the caller. A
// refusal clears the output, as COM requires.
HRESULT STDMETHODCALLTYPE queryInterface(Object* self, REFIID iid, void** out) {
  if (!has(self->kind, iid)) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  addRef(self);
  *out = self;
  return S_OK;
}
ULONG STDMETHODCALLTYPE addRefSlot(Object* self) { return static_cast<ULONG>(InterlockedIncrement(&self->references)); }
ULONG STDMETHODCALLTYPE releaseSlot(Object* self) {
  return static_cast<ULONG>(InterlockedDecrement(&self->references));  // objects live as long as the test
}

// Each kind and slot gets its own instance, which is how the record can name the slot that was
// called. It declares no parameter but the object, so other arguments go unread; that works where
// the caller cleans up the stack, as in the x64 convention.
template <int K, int Slot>
HRESULT STDMETHODCALLTYPE unexpected(Object*) {
  record(Json{{"call", "unexpected"}, {"interface", kKindNames[K]}, {"slot", Slot}});
  return E_NOTIMPL;
}

template <int K, std::size_t... Slot>
void fillUnexpected(std::index_sequence<Slot...>) {
  ((vtables[K][Slot] = reinterpret_cast<void*>(&unexpected<K, static_cast<int>(Slot)>)), ...);
}

// Expands to one fillUnexpected per kind, each of which writes all 64 slots.
template <std::size_t... K>
void fillAll(std::index_sequence<K...>) {
  (fillUnexpected<static_cast<int>(K)>(std::make_index_sequence<kSlots>()), ...);
}

// Replaces the slot's earlier entry. Callers pass plain function pointers, hence the unary plus in
// front of the lambdas, and a signature must match the interface's method because the cast hides a
// mismatch.
template <typename F>
void put(Kind kind, int slot, F function) {
  vtables[kind][slot] = reinterpret_cast<void*>(function);
}

// Records under the kind's name, such as "Settings.put_IsStatusBarEnabled", with any non-zero BOOL
// as true.
HRESULT recordSetting(Object* self, const char* name, BOOL value) {
  record(Json{{"call", std::string(kKindNames[self->kind]) + "." + name}, {"value", value != FALSE}});
  return S_OK;
}

// A macro because a vtable entry cannot capture: the name is pasted as a literal into a separate
// lambda for each setting.
#define SETTING(kind, slot, name)                                                                   \
  put(kind, slot, +[](Object* self, BOOL value) -> HRESULT {                      \
    return recordSetting(self, name, value);                                                        \
  })

void buildVtables() {
  fillAll(std::make_index_sequence<kKinds>());
  for (int k = 0; k < kKinds; ++k) {
    put(static_cast<Kind>(k), 0, &queryInterface);
    put(static_cast<Kind>(k), 1, &addRefSlot);
    put(static_cast<Kind>(k), 2, &releaseSlot);
  }
  // ICoreWebView2Environment
  put(Environment, 3, +[](Object*, HWND parent, IUnknown* handler) -> HRESULT {
    wchar_t name[128]{};
    GetClassNameW(parent, name, 127);
    record(Json{{"call", "Environment.CreateCoreWebView2Controller"}, {"parentClass", narrow(name)}});
    handler->AddRef();
    later([handler] {
      runtime.controller = make(Controller);
      invokeHandler(handler, S_OK, static_cast<void*>(runtime.controller));
      handler->Release();
    });
    return S_OK;
  });
  put(Environment, 4, +[](Object*, IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                          Object** out) -> HRESULT {
    Object* response = make(Response);
    response->status = status;
    response->reason = narrow(reason);
    response->headers = narrow(headers);
    if (content) {
      LARGE_INTEGER zero{};
      content->Seek(zero, STREAM_SEEK_SET, nullptr);
      char buffer[4096];
      ULONG n = 0;
      while (SUCCEEDED(content->Read(buffer, sizeof(buffer), &n)) && n > 0) response->body.append(buffer, n);
    }
    *out = response;
    return S_OK;
  });
  // ICoreWebView2Controller and ICoreWebView2Controller2
  put(Controller, 4, +[](Object*, BOOL visible) -> HRESULT {
    record(Json{{"call", "Controller.put_IsVisible"}, {"value", visible != FALSE}});
    runtime.visible = visible != FALSE;
    return S_OK;
  });
  put(Controller, 6, +[](Object*, RECT bounds) -> HRESULT {
    record(Json{{"call", "Controller.put_Bounds"},
                {"value", {bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top}}});
    return S_OK;
  });
  put(Controller, 12, +[](Object*, int reason) -> HRESULT {
    record(Json{{"call", "Controller.MoveFocus"}, {"value", reason}});
    return S_OK;
  });
  put(Controller, 23, +[](Object*) -> HRESULT {
    record(Json{{"call", "Controller.NotifyParentWindowPositionChanged"}});
    return S_OK;
  });
  put(Controller, 24, +[](Object*) -> HRESULT {
    record(Json{{"call", "Controller.Close"}});
    return S_OK;
  });
  put(Controller, 25, +[](Object*, Object** out) -> HRESULT {
    record(Json{{"call", "Controller.get_CoreWebView2"}});
    if (!runtime.webview) runtime.webview = make(WebView);
    addRef(runtime.webview);
    *out = runtime.webview;
    return S_OK;
  });
  put(Controller, 27, +[](Object*, DWORD color) -> HRESULT {
    const BYTE* argb = reinterpret_cast<const BYTE*>(&color);
    record(Json{{"call", "Controller2.put_DefaultBackgroundColor"}, {"value", {argb[0], argb[1], argb[2], argb[3]}}});
    return S_OK;
  });
  // ICoreWebView2
  put(WebView, 3, +[](Object*, Object** out) -> HRESULT {
    record(Json{{"call", "WebView.get_Settings"}});
    if (!runtime.settings) runtime.settings = make(Settings);
    addRef(runtime.settings);
    *out = runtime.settings;
    return S_OK;
  });
  put(WebView, 5, +[](Object*, LPCWSTR uri) -> HRESULT {
    const std::string address = narrow(uri);
    record(Json{{"call", "WebView.Navigate"}, {"value", address}});
    later([address] { navigate(address, false); });
    return S_OK;
  });
  const auto addHandler = [](const char* event) {
    return [event](IUnknown* handler, __int64* token) {
      record(Json{{"call", std::string("WebView.add_") + event}});
      handler->AddRef();
      runtime.handlers.emplace_back(event, handler);
      *token = static_cast<__int64>(runtime.handlers.size());
      return S_OK;
    };
  };
  static const auto navigationStarting = addHandler("NavigationStarting");
  static const auto messageReceived = addHandler("WebMessageReceived");
  static const auto newWindow = addHandler("NewWindowRequested");
  static const auto resource = addHandler("WebResourceRequested");
  static const auto processFailed = addHandler("ProcessFailed");
  put(WebView, 25, +[](Object*, IUnknown* h, __int64* t) -> HRESULT { return processFailed(h, t); });
  put(ProcessFailedArgs, 3, +[](Object* self, int* out) -> HRESULT {
    *out = self->failedKind;
    return S_OK;
  });
  put(WebView, 7, +[](Object*, IUnknown* h, __int64* t) -> HRESULT { return navigationStarting(h, t); });
  put(WebView, 34, +[](Object*, IUnknown* h, __int64* t) -> HRESULT { return messageReceived(h, t); });
  put(WebView, 44, +[](Object*, IUnknown* h, __int64* t) -> HRESULT { return newWindow(h, t); });
  put(WebView, 55, +[](Object*, IUnknown* h, __int64* t) -> HRESULT { return resource(h, t); });
  put(WebView, 32, +[](Object*, LPCWSTR json) -> HRESULT {
    record(Json{{"call", "WebView.PostWebMessageAsJson"}, {"value", Json::parse(narrow(json), nullptr, false)}});
    return S_OK;
  });
  put(WebView, 57, +[](Object*, LPCWSTR uri, int context) -> HRESULT {
    record(Json{{"call", "WebView.AddWebResourceRequestedFilter"}, {"value", narrow(uri)}, {"context", context}});
    runtime.filters.push_back(narrow(uri));
    return S_OK;
  });
  // ICoreWebView2_3 and ICoreWebView2_19. As the runtime documents it, TrySuspend refuses a visible view with
  // HRESULT_FROM_WIN32(ERROR_INVALID_STATE), and answers through the message loop.
  put(WebView, 68, +[](Object*, IUnknown* handler) -> HRESULT {
    record(Json{{"call", "WebView3.TrySuspend"}, {"visible", runtime.visible}});
    if (runtime.visible) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    handler->AddRef();
    later([handler] {
      invokeHandler(handler, S_OK, TRUE);
      handler->Release();
    });
    return S_OK;
  });
  put(WebView, 69, +[](Object*) -> HRESULT {
    record(Json{{"call", "WebView3.Resume"}});
    return S_OK;
  });
  put(WebView, 120, +[](Object*, int level) -> HRESULT {
    record(Json{{"call", "WebView19.put_MemoryUsageTargetLevel"}, {"value", level}});
    return S_OK;
  });
  // ICoreWebView2Settings and ICoreWebView2Settings3
  SETTING(Settings, 8, "put_AreDefaultScriptDialogsEnabled");
  SETTING(Settings, 10, "put_IsStatusBarEnabled");
  SETTING(Settings, 12, "put_AreDevToolsEnabled");
  SETTING(Settings, 14, "put_AreDefaultContextMenusEnabled");
  SETTING(Settings, 18, "put_IsZoomControlEnabled");
  SETTING(Settings, 24, "put_AreBrowserAcceleratorKeysEnabled");
  // The event arguments
  const auto getUri = +[](Object* self, LPWSTR* out) -> HRESULT {
    *out = runtimeString(self->uri);
    return S_OK;
  };
  put(NavigationArgs, 3, getUri);
  put(NavigationArgs, 4, +[](Object* self, BOOL* out) -> HRESULT {
    *out = self->user ? TRUE : FALSE;
    return S_OK;
  });
  put(NavigationArgs, 8, +[](Object* self, BOOL cancel) -> HRESULT {
    self->cancelled = cancel != FALSE;
    return S_OK;
  });
  put(NewWindowArgs, 3, getUri);
  put(NewWindowArgs, 6, +[](Object* self, BOOL handled) -> HRESULT {
    self->handled = handled != FALSE;
    return S_OK;
  });
  put(ResourceArgs, 3, +[](Object* self, Object** out) -> HRESULT {
    addRef(self->request);
    *out = self->request;
    return S_OK;
  });
  put(ResourceArgs, 5, +[](Object* self, Object* response) -> HRESULT {
    if (response) addRef(response);
    self->response = response;
    return S_OK;
  });
  put(ResourceArgs, 6, +[](Object*, Object** out) -> HRESULT {
    *out = make(Deferral);
    return S_OK;
  });
  put(Deferral, 3, +[](Object*) -> HRESULT { return S_OK; });
  put(Request, 3, getUri);
  put(Request, 5, +[](Object* self, LPWSTR* out) -> HRESULT {
    *out = runtimeString(self->method);
    return S_OK;
  });
  put(MessageArgs, 3, +[](Object* self, LPWSTR* out) -> HRESULT {
    *out = runtimeString(self->source);
    return S_OK;
  });
  put(MessageArgs, 4, +[](Object* self, LPWSTR* out) -> HRESULT {
    *out = runtimeString(self->json);
    return S_OK;
  });
}

}  // namespace

// The engine's entry point, as the runtime's loader calls it.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool checkRunningInstance, int runtimeType, PCWSTR userDataFolder, IUnknown* options, IUnknown* handler) {
  static const bool built = (buildVtables(), true);
  (void)built;
  record(Json{{"call", "CreateWebViewEnvironmentWithOptionsInternal"},
              {"checkRunningInstance", checkRunningInstance},
              {"runtimeType", runtimeType},
              {"userDataFolder", narrow(userDataFolder)},
              {"options", options != nullptr},
              {"thread", GetCurrentThreadId()}});
  if (!runtime.timer) runtime.timer = SetTimer(nullptr, 0, 50, tick);
  handler->AddRef();
  const char* fail = std::getenv("METERLY_WEBVIEW_STANDIN_FAIL");
  const std::string failing = fail ? fail : "";
  const int made = runtime.environmentsMade++;
  const bool fails = failing == "environment" ||
                     (failing.rfind("environment:", 0) == 0 && made < std::atoi(failing.c_str() + 12));
  later([handler, fails] {
    if (!fails) runtime.environment = make(Environment);
    invokeHandler(handler, fails ? E_FAIL : S_OK, static_cast<void*>(runtime.environment));
    handler->Release();
  });
  return S_OK;
}
