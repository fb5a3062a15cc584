/*
 * Two X-macro lists hold the interface facts once, and whoever expands them passes a macro that
 * picks the columns it needs. In webview2_abi.hpp the rows become namespaces, IIDs, typed vtable
 * calls and query functions; at the end of this header the same rows become two constexpr arrays
 * of plain text and numbers. The first column is the key that joins the lists: a slot row names
 * its interface by that id, so the id must have a row in the interface list, and the interface
 * list has to be expanded before the slot list. An edit to a row therefore reaches the calls and
 * the arrays together.
 */
#pragma once
// The WebView2 runtime's COM interfaces as this program uses them: one table of interfaces with their IIDs and
// one of the vtable slots called, each with its number, name and signature (the arguments after `this`).
// webview2_abi.hpp turns the tables into declarations; the tests compare them with a copy of the values
// written down separately, so a mistyped IID or a shifted slot fails there and not on a user's machine.
// Slots count from 0; 0 to 2 are IUnknown's. Slots not listed are never called and need no declaration.
//
// This header has no Windows types of its own: the signatures are only expanded where windows.h is present.

// X(id, interface name, IID)
#define METERLY_WEBVIEW2_INTERFACES(X)                                                                        \
  X(Environment, "ICoreWebView2Environment", "b96d755e-0319-4e92-a296-23436f46a1fc")                          \
  X(Controller, "ICoreWebView2Controller", "4d00c0d1-9434-4eb6-8078-8697a560334f")                            \
  X(Controller2, "ICoreWebView2Controller2", "c979903e-d4ca-4228-92eb-47ee3fa96eab")                          \
  X(WebView, "ICoreWebView2", "76eceacb-0462-4d94-ac83-423a6793775e")                                         \
  X(Settings, "ICoreWebView2Settings", "e562e4f0-d7fa-43ac-8d71-c05150499f00")                                \
  X(Settings3, "ICoreWebView2Settings3", "fdb5ab74-af33-4854-84f0-0a631deb5eba")                              \
  X(MessageArgs, "ICoreWebView2WebMessageReceivedEventArgs", "0f99a40c-e962-4207-9e92-e3d542eff849")          \
  X(NavigationArgs, "ICoreWebView2NavigationStartingEventArgs", "5b495469-e119-438a-9b18-7604f25f2e49")       \
  X(NewWindowArgs, "ICoreWebView2NewWindowRequestedEventArgs", "34acb11c-fc37-4418-9132-f9c21d1eafb9")        \
  X(ResourceArgs, "ICoreWebView2WebResourceRequestedEventArgs", "453e667f-12c7-49d4-be6d-ddbe7956f57a")       \
  X(ResourceRequest, "ICoreWebView2WebResourceRequest", "97055cd4-512c-4264-8b5f-e3f446cea6a5")               \
  X(ResourceResponse, "ICoreWebView2WebResourceResponse", "aafcc94f-fa27-48fd-97df-830ef75aaec9")             \
  X(Deferral, "ICoreWebView2Deferral", "c10e7f7b-b585-46f0-a623-8befbf3e4ee0")                                \
  X(EnvironmentCompleted, "ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler",                       \
    "4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d")                                                                   \
  X(ControllerCompleted, "ICoreWebView2CreateCoreWebView2ControllerCompletedHandler",                         \
    "6c4819f3-c9b7-4260-8127-c9f5bde7f68c")                                                                   \
  X(MessageHandler, "ICoreWebView2WebMessageReceivedEventHandler", "57213f19-00e6-49fa-8e07-898ea01ecbd2")    \
  X(NavigationHandler, "ICoreWebView2NavigationStartingEventHandler", "9adbe429-f36d-432b-9ddc-f8881fbd76e3") \
  X(NewWindowHandler, "ICoreWebView2NewWindowRequestedEventHandler", "d4c185fe-c81c-4989-97af-2d3fa7ab5651")  \
  X(ResourceHandler, "ICoreWebView2WebResourceRequestedEventHandler", "ab00b74c-15f1-4646-80e8-e76341d25d71") \
  X(ProcessFailedArgs, "ICoreWebView2ProcessFailedEventArgs", "8155a9a4-1474-4a86-8cae-151b0fa6b8ca")        \
  X(ProcessFailedHandler, "ICoreWebView2ProcessFailedEventHandler", "79e0aea4-990b-42d9-aa1d-0fcc2e5bc7f1")  \
  X(WebView3, "ICoreWebView2_3", "a0d6df20-3b92-416d-aa0c-437a9c727857")                                      \
  X(WebView19, "ICoreWebView2_19", "6921f954-79b0-437f-a997-c85811897c68")                                    \
  X(SuspendCompleted, "ICoreWebView2TrySuspendCompletedHandler", "00f206a7-9d17-4605-91f6-4e8e4de192e3")

// X(interface id, slot, method, signature)
#define METERLY_WEBVIEW2_SLOTS(X)                                                                               \
  X(Environment, 3, CreateCoreWebView2Controller, HRESULT(HWND, ControllerCompleted::Type*))                   \
  X(Environment, 4, CreateWebResourceResponse,                                                                 \
    HRESULT(IStream*, int, LPCWSTR, LPCWSTR, ResourceResponse::Type**))                                        \
  X(Controller, 4, put_IsVisible, HRESULT(BOOL))                                                               \
  X(Controller, 6, put_Bounds, HRESULT(RECT))                                                                  \
  X(Controller, 12, MoveFocus, HRESULT(int))                                                                   \
  X(Controller, 23, NotifyParentWindowPositionChanged, HRESULT())                                              \
  X(Controller, 24, Close, HRESULT())                                                                          \
  X(Controller, 25, get_CoreWebView2, HRESULT(WebView::Type**))                                                \
  X(Controller2, 27, put_DefaultBackgroundColor, HRESULT(Color))                                               \
  X(WebView, 3, get_Settings, HRESULT(Settings::Type**))                                                       \
  X(WebView, 5, Navigate, HRESULT(LPCWSTR))                                                                    \
  X(WebView, 7, add_NavigationStarting, HRESULT(NavigationHandler::Type*, EventToken*))                        \
  X(WebView, 25, add_ProcessFailed, HRESULT(ProcessFailedHandler::Type*, EventToken*))                         \
  X(WebView, 32, PostWebMessageAsJson, HRESULT(LPCWSTR))                                                       \
  X(WebView, 34, add_WebMessageReceived, HRESULT(MessageHandler::Type*, EventToken*))                          \
  X(WebView, 44, add_NewWindowRequested, HRESULT(NewWindowHandler::Type*, EventToken*))                        \
  X(WebView, 55, add_WebResourceRequested, HRESULT(ResourceHandler::Type*, EventToken*))                       \
  X(WebView, 57, AddWebResourceRequestedFilter, HRESULT(LPCWSTR, int))                                         \
  X(Settings, 8, put_AreDefaultScriptDialogsEnabled, HRESULT(BOOL))                                            \
  X(Settings, 10, put_IsStatusBarEnabled, HRESULT(BOOL))                                                       \
  X(Settings, 12, put_AreDevToolsEnabled, HRESULT(BOOL))                                                       \
  X(Settings, 14, put_AreDefaultContextMenusEnabled, HRESULT(BOOL))                                            \
  X(Settings, 18, put_IsZoomControlEnabled, HRESULT(BOOL))                                                     \
  X(Settings3, 24, put_AreBrowserAcceleratorKeysEnabled, HRESULT(BOOL))                                        \
  X(MessageArgs, 3, get_Source, HRESULT(LPWSTR*))                                                              \
  X(MessageArgs, 4, get_WebMessageAsJson, HRESULT(LPWSTR*))                                                    \
  X(NavigationArgs, 3, get_Uri, HRESULT(LPWSTR*))                                                              \
  X(NavigationArgs, 4, get_IsUserInitiated, HRESULT(BOOL*))                                                    \
  X(NavigationArgs, 8, put_Cancel, HRESULT(BOOL))                                                              \
  X(NewWindowArgs, 3, get_Uri, HRESULT(LPWSTR*))                                                               \
  X(NewWindowArgs, 6, put_Handled, HRESULT(BOOL))                                                              \
  X(ResourceArgs, 3, get_Request, HRESULT(ResourceRequest::Type**))                                            \
  X(ResourceArgs, 5, put_Response, HRESULT(ResourceResponse::Type*))                                           \
  X(ResourceRequest, 3, get_Uri, HRESULT(LPWSTR*))                                                             \
  X(ResourceRequest, 5, get_Method, HRESULT(LPWSTR*))                                                          \
  X(EnvironmentCompleted, 3, Invoke, HRESULT(HRESULT, Environment::Type*))                                     \
  X(ControllerCompleted, 3, Invoke, HRESULT(HRESULT, Controller::Type*))                                       \
  X(MessageHandler, 3, Invoke, HRESULT(WebView::Type*, MessageArgs::Type*))                                    \
  X(NavigationHandler, 3, Invoke, HRESULT(WebView::Type*, NavigationArgs::Type*))                              \
  X(NewWindowHandler, 3, Invoke, HRESULT(WebView::Type*, NewWindowArgs::Type*))                                \
  X(ResourceHandler, 3, Invoke, HRESULT(WebView::Type*, ResourceArgs::Type*))                                  \
  X(ProcessFailedArgs, 3, get_ProcessFailedKind, HRESULT(int*))                                                \
  X(ProcessFailedHandler, 3, Invoke, HRESULT(WebView::Type*, ProcessFailedArgs::Type*))                       \
  X(WebView3, 68, TrySuspend, HRESULT(SuspendCompleted::Type*))                                                \
  X(WebView3, 69, Resume, HRESULT())                                                                           \
  X(WebView19, 120, put_MemoryUsageTargetLevel, HRESULT(int))                                                  \
  X(SuspendCompleted, 3, Invoke, HRESULT(HRESULT, BOOL))

#include <string_view>

namespace meterly::shell::webview2 {

// One row of kInterfaces. The views point at string literals, which live as long as the program,
// so an entry can be copied and kept freely. Rows are filled by position and both fields have the
// same type, so swapping the fields here would still compile and would silently exchange names and
// IIDs.
struct InterfaceEntry {
  // The COM name, not the short id used in C++: the row with id Environment holds
  // "ICoreWebView2Environment".
  std::string_view name;
  // Kept as text, 36 characters with hyphens at offsets 8, 13, 18 and 23 and no braces. Nothing in
  // this header checks that form; parseIid does, at compile time, when webview2_abi.hpp expands
  // the same row.
  std::string_view iid;
};

// One row of kSlots. The method name alone does not identify a row, since get_Uri and Invoke occur
// under several interfaces; it takes the interface name as well. The signature column has no field
// here, which lets the array compile without the Windows types.
struct SlotEntry {
  // The same text as InterfaceEntry::name for that interface, so rows of the two arrays can be
  // matched by comparing strings.
  std::string_view interfaceName;
  // An index in pointers, not bytes: Method::call reads vtable[slot], so slot 25 lies 200 bytes
  // into the table in a 64-bit process. A derived COM interface continues its base's numbering,
  // which is why the Controller2 row has 27 and does not start again at 3.
  int slot;
  // Spelled exactly as the alias that webview2_abi.hpp declares, with the get_, put_ or add_
  // prefix included.
  std::string_view method;
};

namespace table {
// Makes a string constant named after the id, so that a slot row, which carries only the id, can
// be turned into the COM name. The constants sit in a namespace of their own because
// webview2_abi.hpp opens a namespace with the same id directly in webview2, and one scope cannot
// hold a variable and a namespace of the same name.
#define METERLY_WEBVIEW2_NAME(id, name, iid) inline constexpr std::string_view id = name;
// Has to come before kSlots, whose rows refer to these constants. An id listed twice stops
// compiling here as a redefinition.
METERLY_WEBVIEW2_INTERFACES(METERLY_WEBVIEW2_NAME)
#undef METERLY_WEBVIEW2_NAME
}  // namespace table

// The comma after the closing brace separates the rows, and a braced initializer accepts the one
// left over after the last.
#define METERLY_WEBVIEW2_INTERFACE_ENTRY(id, name, iid) InterfaceEntry{name, iid},
// The array's size comes from the number of rows, so a new interface needs no count changed. Being
// inline, it is one object shared by all the sources that include this header.
inline constexpr InterfaceEntry kInterfaces[] = {METERLY_WEBVIEW2_INTERFACES(METERLY_WEBVIEW2_INTERFACE_ENTRY)};
#undef METERLY_WEBVIEW2_INTERFACE_ENTRY

// The row X(Controller, 25, get_CoreWebView2, ...) becomes SlotEntry{table::Controller, 25,
// "get_CoreWebView2"}, where table::Controller is "ICoreWebView2Controller". A row whose id is
// missing from the interface list fails to compile at table::id. The signature may contain commas
// because its parentheses keep it a single macro argument.
#define METERLY_WEBVIEW2_SLOT_ENTRY(id, slot, method, signature) SlotEntry{table::id, slot, #method},
// Entries keep the order of the list. They cover the methods called on the runtime's objects and
// also the Invoke slots of the handlers that Callback implements.
inline constexpr SlotEntry kSlots[] = {METERLY_WEBVIEW2_SLOTS(METERLY_WEBVIEW2_SLOT_ENTRY)};
#undef METERLY_WEBVIEW2_SLOT_ENTRY

}  // namespace meterly::shell::webview2
