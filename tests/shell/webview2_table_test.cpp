// The WebView2 declarations' one table against the runtime's published values, copied here by hand from the
// runtime's interface definitions: a mistyped IID or a slot counted wrong in the table fails here, where the
// stand-in runtime of the desktop tests (which has its own copy) could not tell.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "host/win32/webview2_table.hpp"

namespace meterly::shell::webview2 {
namespace {

// Compares the program's tables of WebView2 interfaces and vtable slots, kInterfaces and kSlots,
// with a second list written by hand. The tests look rows up by name: every declared interface
// must have the known IID, and every declared slot the known number. A last test goes the other
// way and asks that each known slot be declared, apart from a short list of methods the program
// does without. The two sides must stay independent, because a list generated from the other would
// agree with any mistake in it.
struct KnownInterface {
  const char* name;
  const char* iid;
};

// Names and IIDs are matched as written, so the IIDs keep one form: lower case, with hyphens and
// no braces. The check runs from the program's table to this one. An interface the program starts
// to declare needs a row here, while a row that the program does not declare goes unnoticed.
constexpr KnownInterface kKnownInterfaces[] = {
    {"ICoreWebView2Environment", "b96d755e-0319-4e92-a296-23436f46a1fc"},
    {"ICoreWebView2Controller", "4d00c0d1-9434-4eb6-8078-8697a560334f"},
    {"ICoreWebView2Controller2", "c979903e-d4ca-4228-92eb-47ee3fa96eab"},
    {"ICoreWebView2", "76eceacb-0462-4d94-ac83-423a6793775e"},
    {"ICoreWebView2Settings", "e562e4f0-d7fa-43ac-8d71-c05150499f00"},
    {"ICoreWebView2Settings3", "fdb5ab74-af33-4854-84f0-0a631deb5eba"},
    {"ICoreWebView2WebMessageReceivedEventArgs", "0f99a40c-e962-4207-9e92-e3d542eff849"},
    {"ICoreWebView2NavigationStartingEventArgs", "5b495469-e119-438a-9b18-7604f25f2e49"},
    {"ICoreWebView2NewWindowRequestedEventArgs", "34acb11c-fc37-4418-9132-f9c21d1eafb9"},
    {"ICoreWebView2WebResourceRequestedEventArgs", "453e667f-12c7-49d4-be6d-ddbe7956f57a"},
    {"ICoreWebView2WebResourceRequest", "97055cd4-512c-4264-8b5f-e3f446cea6a5"},
    {"ICoreWebView2WebResourceResponse", "aafcc94f-fa27-48fd-97df-830ef75aaec9"},
    {"ICoreWebView2Deferral", "c10e7f7b-b585-46f0-a623-8befbf3e4ee0"},
    {"ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler", "4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d"},
    {"ICoreWebView2CreateCoreWebView2ControllerCompletedHandler", "6c4819f3-c9b7-4260-8127-c9f5bde7f68c"},
    {"ICoreWebView2WebMessageReceivedEventHandler", "57213f19-00e6-49fa-8e07-898ea01ecbd2"},
    {"ICoreWebView2NavigationStartingEventHandler", "9adbe429-f36d-432b-9ddc-f8881fbd76e3"},
    {"ICoreWebView2NewWindowRequestedEventHandler", "d4c185fe-c81c-4989-97af-2d3fa7ab5651"},
    {"ICoreWebView2WebResourceRequestedEventHandler", "ab00b74c-15f1-4646-80e8-e76341d25d71"},
    {"ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler", "b99369f3-9b11-47b5-bc6f-8e7895fcea17"},
    {"ICoreWebView2ExecuteScriptCompletedHandler", "49511172-cc67-4bca-9923-137112f4c4cc"},
    {"ICoreWebView2ProcessFailedEventArgs", "8155a9a4-1474-4a86-8cae-151b0fa6b8ca"},
    {"ICoreWebView2ProcessFailedEventHandler", "79e0aea4-990b-42d9-aa1d-0fcc2e5bc7f1"},
    {"ICoreWebView2_3", "a0d6df20-3b92-416d-aa0c-437a9c727857"},
    {"ICoreWebView2_19", "6921f954-79b0-437f-a997-c85811897c68"},
    {"ICoreWebView2TrySuspendCompletedHandler", "00f206a7-9d17-4605-91f6-4e8e4de192e3"},
};

struct KnownSlot {
  const char* interfaceName;
  // Position in the vtable counted from 0, with inherited methods included. The first three belong
  // to IUnknown, so an interface's own methods start at 3 at the earliest. One that extends
  // another continues its count: with 116 methods between IUnknown and ICoreWebView2_19, that
  // interface's first method is at 3 + 116 = 119.
  int slot;
  // Written with its accessor prefix, because a property's getter and setter are separate slots.
  const char* method;
};

// Getters come right before their setters and add_ right before remove_, so choosing the wrong one
// of a pair is off by one: add_ProcessFailed is 25 and remove_ProcessFailed 26. A call through a
// wrong slot still compiles and reaches another method at run time, which is why the numbers are
// checked here. A method newly used by the program needs a row both here and in kSlots.
constexpr KnownSlot kKnownSlots[] = {
    {"ICoreWebView2Environment", 3, "CreateCoreWebView2Controller"},
    {"ICoreWebView2Environment", 4, "CreateWebResourceResponse"},
    {"ICoreWebView2Controller", 4, "put_IsVisible"},
    {"ICoreWebView2Controller", 6, "put_Bounds"},
    {"ICoreWebView2Controller", 12, "MoveFocus"},
    {"ICoreWebView2Controller", 23, "NotifyParentWindowPositionChanged"},
    {"ICoreWebView2Controller", 24, "Close"},
    {"ICoreWebView2Controller", 25, "get_CoreWebView2"},
    {"ICoreWebView2Controller2", 27, "put_DefaultBackgroundColor"},
    {"ICoreWebView2", 3, "get_Settings"},
    {"ICoreWebView2", 5, "Navigate"},
    {"ICoreWebView2", 7, "add_NavigationStarting"},
    {"ICoreWebView2", 25, "add_ProcessFailed"},
    {"ICoreWebView2", 26, "remove_ProcessFailed"},
    {"ICoreWebView2", 27, "AddScriptToExecuteOnDocumentCreated"},
    {"ICoreWebView2", 29, "ExecuteScript"},
    {"ICoreWebView2", 32, "PostWebMessageAsJson"},
    {"ICoreWebView2", 34, "add_WebMessageReceived"},
    {"ICoreWebView2", 44, "add_NewWindowRequested"},
    {"ICoreWebView2", 55, "add_WebResourceRequested"},
    {"ICoreWebView2", 57, "AddWebResourceRequestedFilter"},
    {"ICoreWebView2Settings", 8, "put_AreDefaultScriptDialogsEnabled"},
    {"ICoreWebView2Settings", 10, "put_IsStatusBarEnabled"},
    {"ICoreWebView2Settings", 12, "put_AreDevToolsEnabled"},
    {"ICoreWebView2Settings", 14, "put_AreDefaultContextMenusEnabled"},
    {"ICoreWebView2Settings", 18, "put_IsZoomControlEnabled"},
    {"ICoreWebView2Settings3", 24, "put_AreBrowserAcceleratorKeysEnabled"},
    {"ICoreWebView2WebMessageReceivedEventArgs", 3, "get_Source"},
    {"ICoreWebView2WebMessageReceivedEventArgs", 4, "get_WebMessageAsJson"},
    {"ICoreWebView2WebMessageReceivedEventArgs", 5, "TryGetWebMessageAsString"},
    {"ICoreWebView2NavigationStartingEventArgs", 3, "get_Uri"},
    {"ICoreWebView2NavigationStartingEventArgs", 4, "get_IsUserInitiated"},
    {"ICoreWebView2NavigationStartingEventArgs", 8, "put_Cancel"},
    {"ICoreWebView2NewWindowRequestedEventArgs", 3, "get_Uri"},
    {"ICoreWebView2NewWindowRequestedEventArgs", 6, "put_Handled"},
    {"ICoreWebView2WebResourceRequestedEventArgs", 3, "get_Request"},
    {"ICoreWebView2WebResourceRequestedEventArgs", 5, "put_Response"},
    {"ICoreWebView2WebResourceRequestedEventArgs", 6, "GetDeferral"},
    {"ICoreWebView2WebResourceRequest", 3, "get_Uri"},
    {"ICoreWebView2WebResourceRequest", 5, "get_Method"},
    {"ICoreWebView2ProcessFailedEventArgs", 3, "get_ProcessFailedKind"},
    {"ICoreWebView2Deferral", 3, "Complete"},
    // Every handler the program implements has Invoke after IUnknown's three.
    {"ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler", 3, "Invoke"},
    {"ICoreWebView2CreateCoreWebView2ControllerCompletedHandler", 3, "Invoke"},
    {"ICoreWebView2WebMessageReceivedEventHandler", 3, "Invoke"},
    {"ICoreWebView2NavigationStartingEventHandler", 3, "Invoke"},
    {"ICoreWebView2NewWindowRequestedEventHandler", 3, "Invoke"},
    {"ICoreWebView2WebResourceRequestedEventHandler", 3, "Invoke"},
    {"ICoreWebView2ProcessFailedEventHandler", 3, "Invoke"},
    {"ICoreWebView2TrySuspendCompletedHandler", 3, "Invoke"},
    // The later interfaces extend ICoreWebView2 (slots 3 to 60) one after another: ICoreWebView2_2 adds
    // seven methods (61 to 67), so ICoreWebView2_3's TrySuspend, Resume, get_IsSuspended and the virtual host
    // mappings take 68 to 72; ICoreWebView2_19's MemoryUsageTargetLevel follows 116 methods of the
    // interfaces before it (get at 119, put at 120).
    {"ICoreWebView2_3", 68, "TrySuspend"},
    {"ICoreWebView2_3", 69, "Resume"},
    {"ICoreWebView2_3", 70, "get_IsSuspended"},
    {"ICoreWebView2_19", 119, "get_MemoryUsageTargetLevel"},
    {"ICoreWebView2_19", 120, "put_MemoryUsageTargetLevel"},
};

// A wrong IID compiles without complaint and shows only at run time, when QueryInterface refuses
// it or answers for another interface.
TEST(WebView2Table, EveryInterfaceHasItsPublishedIid) {
  for (const InterfaceEntry& entry : kInterfaces) {
    const auto known = std::find_if(std::begin(kKnownInterfaces), std::end(kKnownInterfaces),
                                    [&entry](const KnownInterface& k) { return entry.name == k.name; });
    // Stops the test here, since the next line reads through the result and the end of the array
    // is not a row. A differing IID, by contrast, lets the loop go on, so one run reports every
    // mismatch up to an unknown name.
    ASSERT_NE(known, std::end(kKnownInterfaces)) << entry.name << " is not a known interface";
    EXPECT_EQ(entry.iid, known->iid) << entry.name;
  }
}

// Looks for rows copied and only half changed. The lookups by name would pass over a name declared
// twice with the same IID.
TEST(WebView2Table, InterfacesAreDeclaredOnce) {
  for (const InterfaceEntry& a : kInterfaces) {
    // Each row matches itself, so the right count is 1. Either field is enough for a match: two
    // rows with different names and the same IID each count 2, and both names are reported.
    EXPECT_EQ(std::count_if(std::begin(kInterfaces), std::end(kInterfaces),
                            [&a](const InterfaceEntry& b) { return a.name == b.name || a.iid == b.iid; }),
              1)
        << a.name;
  }
}

// Goes from the program's slots to the known ones. A known slot that the program lacks is left to
// the next test.
TEST(WebView2Table, EverySlotCalledIsWhereTheRuntimeHasIt) {
  for (const SlotEntry& entry : kSlots) {
    // Both names are needed to find the row. Invoke appears in eight handlers, and get_Uri in
    // three interfaces, so the method alone would find whichever comes first.
    const auto known = std::find_if(std::begin(kKnownSlots), std::end(kKnownSlots), [&entry](const KnownSlot& k) {
      return entry.interfaceName == k.interfaceName && entry.method == k.method;
    });
    ASSERT_NE(known, std::end(kKnownSlots)) << entry.interfaceName << "::" << entry.method << " is not known";
    EXPECT_EQ(entry.slot, known->slot) << entry.interfaceName << "::" << entry.method;
    // Does not depend on the known list, so a number below 3 fails even if the same slip was made
    // in both tables.
    EXPECT_GE(entry.slot, 3) << "slots 0 to 2 are IUnknown's";
  }
}

// The reverse of the slot test. Together they keep the two lists the same but for the methods
// named below, so a row dropped from kSlots is noticed even though the rows that remain are right.
TEST(WebView2Table, TheSlotsUsedAreAllDeclared) {
  // The host's calls: everything in the runtime's list but the ones this program does without.
  const std::string unused[] = {"AddScriptToExecuteOnDocumentCreated", "ExecuteScript", "TryGetWebMessageAsString",
                                "GetDeferral", "Complete", "remove_ProcessFailed", "get_IsSuspended",
                                "get_MemoryUsageTargetLevel"};
  for (const KnownSlot& known : kKnownSlots) {
    // Compares text, since the list holds std::string. The method name alone decides, so a name in
    // the list is passed over for every interface that has it. When the program begins to call one
    // of these methods, its name has to leave the list, or the missing declaration would not be
    // noticed.
    if (std::find(std::begin(unused), std::end(unused), known.method) != std::end(unused)) continue;
    // Asks only whether the pair of names is declared. Its number is not compared here, because
    // the slot test above already does that for every declared row.
    const bool declared = std::any_of(std::begin(kSlots), std::end(kSlots), [&known](const SlotEntry& entry) {
      return entry.interfaceName == known.interfaceName && entry.method == known.method;
    });
    EXPECT_TRUE(declared) << known.interfaceName << "::" << known.method;
  }
}

}  // namespace
}  // namespace meterly::shell::webview2
