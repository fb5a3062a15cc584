#pragma once
// Declarations of the WebView2 runtime's interfaces, made from the tables in webview2_table.hpp. Each
// interface is a namespace holding its IID and an opaque `Type` (a pointer to one is a COM object whose first
// member is its vtable); each slot called is a `Method` that calls through the vtable entry of its number:
//   webview2::Controller::put_Bounds::call(controller, rect);
// Interfaces the program implements itself (the completion and event handlers) are `Callback`s over the
// signature of their `Invoke`.
#include <windows.h>
#include <objidl.h>

#include <atomic>
#include <functional>
#include <string_view>

#include "host/win32/webview2_table.hpp"

// COM objects are released, never deleted through an interface: their interfaces have no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace meterly::shell::webview2 {

struct Color {
  BYTE a, r, g, b;
};

struct EventToken {
  __int64 value;
};

// An IID from its text form, at compile time; a malformed text does not compile.
constexpr GUID parseIid(std::string_view text) {
  const auto hex = [&text](std::size_t at, std::size_t digits) {
    unsigned long long value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
      const char c = text[i];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : throw "not a hexadecimal digit";
      value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
  };
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
    throw "not an IID";
  }
  GUID guid{};
  guid.Data1 = static_cast<unsigned long>(hex(0, 8));
  guid.Data2 = static_cast<unsigned short>(hex(9, 4));
  guid.Data3 = static_cast<unsigned short>(hex(14, 4));
  guid.Data4[0] = static_cast<unsigned char>(hex(19, 2));
  guid.Data4[1] = static_cast<unsigned char>(hex(21, 2));
  for (std::size_t i = 0; i < 6; ++i) guid.Data4[2 + i] = static_cast<unsigned char>(hex(24 + 2 * i, 2));
  return guid;
}

#define METERLY_WEBVIEW2_DECLARE(id, name, iidText)   \
  namespace id {                                        \
  inline constexpr GUID iid = parseIid(iidText);        \
  struct Type : IUnknown {                              \
    static constexpr const GUID& interfaceId = iid;     \
  };                                                    \
  inline constexpr std::string_view interfaceName = name; \
  }
METERLY_WEBVIEW2_INTERFACES(METERLY_WEBVIEW2_DECLARE)
#undef METERLY_WEBVIEW2_DECLARE

template <typename Self, int Slot, typename Signature>
struct Method;

template <typename Self, int Slot, typename... Args>
struct Method<Self, Slot, HRESULT(Args...)> {
  using Interface = Self;
  using Signature = HRESULT(Args...);
  static constexpr int slot = Slot;
  static HRESULT call(Self* self, Args... args) {
    using Entry = HRESULT(STDMETHODCALLTYPE*)(Self*, Args...);
    void** vtable = *reinterpret_cast<void***>(self);
    return reinterpret_cast<Entry>(vtable[Slot])(self, args...);
  }
};

#define METERLY_WEBVIEW2_METHOD(id, slotNumber, method, signature) \
  namespace id {                                                   \
  using method = Method<Type, slotNumber, signature>;              \
  }
METERLY_WEBVIEW2_SLOTS(METERLY_WEBVIEW2_METHOD)
#undef METERLY_WEBVIEW2_METHOD

// queryController2(object) and so on: QueryInterface for a declared interface; null when the object lacks it.
#define METERLY_WEBVIEW2_QUERY(id, name, iidText) \
  inline id::Type* query##id(IUnknown* object) {    \
    void* out = nullptr;                              \
    if (!object || FAILED(object->QueryInterface(id::iid, &out))) return nullptr; \
    return static_cast<id::Type*>(out);               \
  }
METERLY_WEBVIEW2_INTERFACES(METERLY_WEBVIEW2_QUERY)
#undef METERLY_WEBVIEW2_QUERY

// A handler the runtime calls: IUnknown, then Invoke in slot 3 (the first virtual function after IUnknown's;
// the class must have no virtual destructor, which would take slots of its own).
// Made from the handler's Invoke: Callback<ControllerCompleted::Invoke>.
template <typename HandlerInvoke, typename Signature = typename HandlerInvoke::Signature>
class Callback;

template <typename HandlerInvoke, typename A, typename B>
class Callback<HandlerInvoke, HRESULT(A, B)> final : public IUnknown {
 public:
  using Handler = typename HandlerInvoke::Interface;
  using Function = std::function<HRESULT(A, B)>;
  static_assert(HandlerInvoke::slot == 3);

  // A new handler with one reference, which the caller owns.
  static Callback* make(Function function) { return new Callback(std::move(function)); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, Handler::interfaceId)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  virtual HRESULT STDMETHODCALLTYPE Invoke(A a, B b) {
    // The runtime's thread must never see an exception.
    try {
      return function_ ? function_(a, b) : S_OK;
    } catch (...) {
      return E_FAIL;
    }
  }
  Handler* get() { return reinterpret_cast<Handler*>(this); }

 private:
  explicit Callback(Function function) : function_(std::move(function)) {}
  ~Callback() = default;
  Function function_;
  std::atomic<ULONG> references_{1};
};

// The runtime's entry point, exported by its engine DLL (what the SDK's loader calls).
using CreateEnvironmentEntry = HRESULT(STDMETHODCALLTYPE*)(bool checkRunningInstance, int runtimeType,
                                                         PCWSTR userDataFolder, IUnknown* environmentOptions,
                                                         EnvironmentCompleted::Type* handler);
inline constexpr char kCreateEnvironmentExport[] = "CreateWebViewEnvironmentWithOptionsInternal";

}  // namespace meterly::shell::webview2

#pragma GCC diagnostic pop
