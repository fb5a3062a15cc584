// The GTK host's rules that need no display: how an event becomes script, and which links leave the app.
#include <gtest/gtest.h>

#include <string>

#include "host/gtk/gtk_host.hpp"

namespace meterly::shell {
namespace {

// The arguments of the emitted call, read back as a JSON array.
Json callArguments(const std::string& script) {
  const std::string open = "window.__meterly.emit(";
  const auto start = script.find(open);
  const auto end = script.rfind(");");
  EXPECT_NE(start, std::string::npos);
  EXPECT_NE(end, std::string::npos);
  return Json::parse("[" + script.substr(start + open.size(), end - start - open.size()) + "]");
}

TEST(EventScript, AnyPayloadArrivesAsTheSameValueAndNothingEndsTheStatement) {
  const Json payloads[] = {
      Json(true),
      Json::array({Json::object({{"plan", "Max \"quoted\" </script><b>x</b>"}})}),
      Json("line\u2028separator\u2029paragraph"),
      Json("'); alert(1); ('"),
      Json("back\\slash\nnew line\ttab\x01"),
      Json(nullptr),
  };
  for (const Json& payload : payloads) {
    SCOPED_TRACE(payload.dump());
    const std::string script = eventScript("snapshots-updated", payload);
    // Only ASCII: U+2028 and U+2029 end a line of script in older engines, and no byte is left to interpret.
    for (const unsigned char c : script) EXPECT_LT(c, 0x80);
    EXPECT_EQ(script.find('\n'), std::string::npos);
    EXPECT_EQ(callArguments(script), Json::array({"snapshots-updated", payload}));
  }
}

TEST(EventScript, BrokenUtf8InAPayloadIsReplacedNotFatal) {
  const std::string script = eventScript("e", Json(std::string("ok\xff\xfe")));
  EXPECT_EQ(callArguments(script)[1], Json("ok\uFFFD\uFFFD"));
}

TEST(WebAddress, OnlyHttpAndHttpsWithAHostLeaveForTheBrowser) {
  const struct {
    const char* uri;
    bool opens;
  } cases[] = {
      {"https://claude.ai/settings/usage", true},
      {"http://example.com", true},
      {"HTTPS://Example.com/a?b=c#d", true},
      {"https://", false},
      {"https:///path", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"meterly://app/index.html", false},
      {"data:text/html,hi", false},
      {"ftp://example.com", false},
      {"https://exa mple.com", false},
      {"https://example.com/\n", false},
      {"", false},
      {"example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isWebAddress(c.uri), c.opens) << c.uri;
}

}  // namespace
}  // namespace meterly::shell
