// The GTK host's rules that need no display: how an event becomes script, which links leave the app, and
// the socket between the tray's process and the popover's.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "host/gtk/frame_channel.hpp"
#include "host/gtk/gtk_host.hpp"
#include "host/gtk/popover_view.hpp"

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

TEST(FrameReader, MessagesComeOutWholeAndInOrderHoweverTheBytesArrive) {
  const std::vector<std::string> messages = {"{\"t\":\"show\"}", "", std::string(70000, 'x'), "\0\xff\n"};
  std::string stream;
  for (const auto& m : messages) stream += frame(m);
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, stream.size()}) {
    SCOPED_TRACE(chunk);
    FrameReader reader;
    std::vector<std::string> out;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      reader.feed(stream.data() + at, std::min(chunk, stream.size() - at));
      while (auto m = reader.next()) out.push_back(*m);
    }
    EXPECT_EQ(out, messages);
    EXPECT_FALSE(reader.broken());
  }
}

TEST(FrameReader, ALengthBeyondTheLimitBreaksTheStream) {
  FrameReader reader;
  const std::string huge = "\xff\xff\xff\x7f";  // 2 GiB
  reader.feed(huge.data(), huge.size());
  EXPECT_FALSE(reader.next());
  EXPECT_TRUE(reader.broken());
  const std::string after = frame("ok");
  reader.feed(after.data(), after.size());
  EXPECT_FALSE(reader.next()) << "nothing after a broken length can be trusted";
}

// Two ends on one main loop, as the tray's and the popover's each run theirs.
struct Ends {
  std::unique_ptr<FrameChannel> a, b;
  std::vector<std::string> toA, toB;
  int closedA = 0, closedB = 0;

  Ends() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    a = std::make_unique<FrameChannel>(fds[0], [this](std::string m) { toA.push_back(std::move(m)); },
                                       [this] { ++closedA; });
    b = std::make_unique<FrameChannel>(fds[1], [this](std::string m) { toB.push_back(std::move(m)); },
                                       [this] { ++closedB; });
  }

  template <typename Done>
  bool runUntil(Done done) {
    for (int turns = 0; turns < 100000 && !done(); ++turns) g_main_context_iteration(nullptr, TRUE);
    return done();
  }
};

TEST(FrameChannel, BothEndsSendingLargeMessagesAtOnceNeverWaitOnEachOther) {
  Ends ends;
  std::vector<std::string> fromA, fromB;
  for (int i = 0; i < 3; ++i) {
    fromA.push_back(std::string(4u << 20, static_cast<char>('a' + i)));
    fromB.push_back(std::string(3u << 20, static_cast<char>('x' + i)) + std::to_string(i));
  }
  // Each send returns at once, far more than a socket holds waiting in order behind it.
  for (int i = 0; i < 3; ++i) {
    ends.a->send(fromA[i]);
    ends.b->send(fromB[i]);
  }
  EXPECT_GT(ends.a->pending(), 0u);
  ASSERT_TRUE(ends.runUntil([&] { return ends.toB.size() == 3 && ends.toA.size() == 3; }));
  EXPECT_EQ(ends.toB, fromA);
  EXPECT_EQ(ends.toA, fromB);
  EXPECT_EQ(ends.a->pending(), 0u);
  // A message the other end would take for a broken stream is refused here, and the line stays open.
  EXPECT_FALSE(ends.a->send(std::string(FrameReader::kMaxFrame + 1, 'x')));
  EXPECT_TRUE(ends.a->send("after"));
  ASSERT_TRUE(ends.runUntil([&] { return ends.toB.size() == 4; }));
  EXPECT_EQ(ends.toB.back(), "after");
}

TEST(FrameChannel, TheOtherEndGoingAwayIsSaidOnceAndSendingAfterItIsHarmless) {
  Ends ends;
  ends.a->send("before");
  ends.a.reset();
  ASSERT_TRUE(ends.runUntil([&] { return ends.closedB > 0; }));
  EXPECT_EQ(ends.toB, std::vector<std::string>{"before"}) << "what was sent before the end still arrives";
  EXPECT_FALSE(ends.b->open());
  EXPECT_FALSE(ends.b->send("into nothing")) << "a closed channel takes nothing";
  for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(ends.closedB, 1);
}

TEST(FrameChannel, AChannelMayBeDestroyedFromItsOwnCallbacks) {
  Ends ends;
  // The owner drops the channel on the first message; the second, already read, is never handed over.
  ends.b = std::make_unique<FrameChannel>(
      [&] {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ends.a = std::make_unique<FrameChannel>(fds[0], [](std::string) {}, [] {});
        return fds[1];
      }(),
      [&](std::string m) {
        ends.toB.push_back(std::move(m));
        ends.b.reset();
      },
      [] {});
  ends.a->send("one");
  ends.a->send("two");
  ASSERT_TRUE(ends.runUntil([&] { return ends.b == nullptr; }));
  EXPECT_EQ(ends.toB, std::vector<std::string>{"one"});
  // And from its end's announcement.
  Ends again;
  bool told = false;
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  auto other = std::make_unique<FrameChannel>(fds[0], [](std::string) {}, [] {});
  again.b = std::make_unique<FrameChannel>(fds[1], [](std::string) {}, [&] {
    told = true;
    again.b.reset();
  });
  other.reset();
  ASSERT_TRUE(again.runUntil([&] { return told; }));
  EXPECT_EQ(again.b, nullptr);
}

}  // namespace
}  // namespace meterly::shell
