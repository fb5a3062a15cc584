// Documents from outside (answers, tool output, login and settings files) are read exactly as given and
// refused when nested deeper than the program can build: hostile input never takes the process down.
#include <gtest/gtest.h>

#include "providers/antigravity/antigravity.hpp"
#include "providers/claude/claude.hpp"
#include "providers/codex/codex.hpp"
#include "providers/grok/grok.hpp"
#include "providers/kimi/kimi.hpp"
#include "settings/settings.hpp"
#include "util/json_types.hpp"

namespace meterly {
namespace {

// Gives valid JSON whose depth is exactly the argument: 2 makes [[]]. The depth must not be
// negative, since the cast would turn it into a huge length.
std::string nested(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

// The limit is inclusive and counts real nesting only, so brackets within a string are free. A
// document must also end where its value ends.
TEST(OutsideDocuments, DepthAndExactBytes) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  // Texts with a NUL are built with an explicit length, 28 and 11 bytes, because a string made
  // from a plain literal would stop at the NUL and the case would test nothing.
  const Case cases[] = {
      {"as deep as allowed", nested(kMaxJsonDepth), true},
      {"one level deeper", nested(kMaxJsonDepth + 1), false},
      {"very deep, followed by another member", "{\"a\":" + nested(60000) + ",\"b\":1}", false},
      {"brackets inside strings do not nest", "{\"a\":\"" + std::string(1000, '[') + "\"}", true},
      {"escaped quotes keep the string open", R"({"a":"\"[[[[\\"})", true},
      {"a NUL and garbage after a document", std::string("{\"enabled\":[\"kimi\"]}\0garbage", 28), false},
      {"a NUL inside a string", std::string("{\"a\":\"x\0y\"}", 11), false},
  };
  // A refused document comes back as a discarded value, not as an exception.
  for (const auto& c : cases) EXPECT_EQ(!parseJsonDocument(c.text).is_discarded(), c.valid) << c.name;
}

TEST(OutsideDocuments, EveryReaderRefusesThem) {
  const std::string deep = "{\"a\":" + nested(60000) + ",\"b\":1}";
  // The 5 counts the NUL and the four letters after it. Each text passed in is also checked
  // without this tail, which shows that the tail alone causes the refusal.
  const auto afterNul = [](std::string good) { return good + std::string("\0junk", 5); };
  EXPECT_FALSE(parseSettingsText(deep));
  EXPECT_FALSE(parseSettingsText(afterNul(R"({"enabled":["kimi"]})")));
  EXPECT_TRUE(parseSettingsText(R"({"enabled":["kimi"]})"));

  const std::string claude = R"({"claudeAiOauth":{"accessToken":"t"}})";
  EXPECT_TRUE(parseClaudeCredentials(claude));
  EXPECT_FALSE(parseClaudeCredentials(afterNul(claude)));
  EXPECT_FALSE(parseClaudeCredentials(deep));

  const std::string codex = R"({"tokens":{"access_token":"t"}})";
  EXPECT_TRUE(parseCodexAuth(codex));
  EXPECT_FALSE(parseCodexAuth(afterNul(codex)));
  EXPECT_FALSE(parseCodexAuth(deep));

  const std::string grok = R"({"https://auth.test::a":{"key":"k"}})";
  // The login is chosen by the start of its member name: the second argument is a prefix of the
  // name in the document.
  EXPECT_TRUE(chooseGrokLogin(grok, "https://auth.test::"));
  EXPECT_FALSE(chooseGrokLogin(afterNul(grok), "https://auth.test::"));
  EXPECT_FALSE(chooseGrokLogin(deep, "https://auth.test::"));

  EXPECT_FALSE(parseKimiCredential(deep));
  EXPECT_FALSE(antigravityWindows(deep));
}

// Every reader must refuse the login at parsing, before a request could be built from it.
TEST(OutsideDocuments, ALoginThatCannotTravelAsAHeaderIsUnusable) {
  // A line break in a token or account id would add request headers of its own: such a login is skipped.
  // JSON escapes: the parsed token holds the control characters.
  for (const std::string bad : {R"(tok\r\nX-Injected: 1)", R"(tok\nx)", R"(tok\u0000x)", R"(tok\u007fx)"}) {

    const std::string claude = R"({"claudeAiOauth":{"accessToken":")" + bad + R"("}})";
    EXPECT_FALSE(parseClaudeCredentials(claude)) << bad;
    EXPECT_FALSE(parseCodexAuth(R"({"tokens":{"access_token":")" + bad + R"("}})")) << bad;
    // The token itself is good here, so the refusal must come from the account id.
    EXPECT_FALSE(parseCodexAuth(R"({"tokens":{"access_token":"t","account_id":")" + bad + R"("}})")) << bad;
    EXPECT_FALSE(chooseGrokLogin(R"({"https://auth.test::a":{"key":")" + bad + R"("}})", "https://auth.test::")) << bad;
    EXPECT_FALSE(parseKimiCredential(R"({"access_token":")" + bad + R"(","expires_at":1})")) << bad;
  }
  // A tab is the one control character that HTTP allows inside a header value, so this login stays
  // usable.
  EXPECT_TRUE(parseClaudeCredentials(R"({"claudeAiOauth":{"accessToken":"tok\twith tab"}})"));
}

}  // namespace
}  // namespace meterly
