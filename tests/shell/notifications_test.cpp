// The notification decision over runs of refreshes: what is announced, when, and in which words.
#include <gtest/gtest.h>

#include <ostream>

#include "notifications.hpp"

namespace meterly::shell {

// Runs decideNotifications through sequences of refreshes and compares what it announces with
// literal texts. Each call gets the memory returned by the call before it, which is the only state
// between refreshes, so order decides every outcome. The small builders make snapshots around one
// fixed instant, and the time is passed in, so countdowns come out exact. One test follows long
// runs, one crosses many windows at once, one checks the words for each label. PrintTo stays
// outside the unnamed namespace because GoogleTest finds it through Notification's own namespace;
// failures then show title and body.
void PrintTo(const Notification& n, std::ostream* os) { *os << "{\"" << n.title << "\", \"" << n.body << "\"}"; }

namespace {

using namespace std::chrono;

const UtcTime kNow = UtcTime(seconds(1781517600));  // 2026-06-15 10:00 UTC
// The distance from kNow is what the texts spell out as "1h 12m". Moving either constant means
// rewriting the expected strings.
const UtcTime kReset = kNow + 1h + 12min;
// Five hours after kReset: "6h 12m" away when seen from kNow, "4h" when a step runs at kReset +
// 1h.
const UtcTime kNextReset = kReset + 5h;

// The id stays the same from step to step, so the memory sees one window changing. Passing
// std::nullopt gives a window without a reset instant, which is not the same as leaving the
// argument out.
UsageWindow session(double percent, std::optional<UtcTime> reset = kReset) {
  return {"five_hour", "Sessão · 5h", percent, reset};
}
// The default of 72 hours reads as "3d" in the texts; the steps that pass kNow + 240h read as
// "10d".
UsageWindow week(double percent, std::optional<UtcTime> reset = kNow + 72h) {
  return {"seven_day", "Semana", percent, reset};
}

// The id must be a registered provider, since the result of find is dereferenced unchecked.
// Windows and status are set independently, so a failed snapshot can still carry windows.
Snapshot snapshot(std::string_view id, std::vector<UsageWindow> windows, SnapshotStatus status = SnapshotStatus::Ok) {
  Snapshot s = newSnapshot(*ProviderRegistry::find(id), kNow);
  s.status = status;
  s.windows = std::move(windows);
  return s;
}
// With no windows this is still a list that contains the service. That differs from an empty list:
// after the first with an error status the memory is kept, after the second the service is
// forgotten.
std::vector<Snapshot> claude(std::vector<UsageWindow> windows, SnapshotStatus status = SnapshotStatus::Ok) {
  return {snapshot("claude", std::move(windows), status)};
}

Notification fromClaude(std::string body) { return {"Claude", std::move(body)}; }

// Every case starts with nothing remembered, so its first step expects silence even at 95 % or 100
// %. Later steps depend on all those before them; inserting or removing one changes what follows.
TEST(Notifications, AcrossRefreshes) {
  // One refresh: the list it stored, whether notifications are on, and what it must announce.
  struct Step {
    std::vector<Snapshot> list;
    std::vector<Notification> expected;
    // A step with this off expects no notifications but still updates the memory: 91 % seen while
    // off makes 92 % silent once it is on again.
    bool on = true;
    // Comes last, so a row that sets it must also write out the flag before it. The cases with a
    // sleep use kReset + 1h, past the old reset instant.
    UtcTime at = kNow;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // Also matches a reset 10 seconds later, as the wobble case uses it, because the countdown drops
  // the seconds.
  const auto near91 = fromClaude("91% da sessão de 5h usado, reseta em 1h 12m");
  const auto atLimit = fromClaude("limite da sessão de 5h atingido, reseta em 1h 12m");
  const auto renewed = fromClaude("sessão de 5h disponível de novo");
  // Once 91 % is announced, 89 % and then 92 % in the same period say nothing; only 100 % adds the
  // limit text. Without a reset instant a fall from 91 % to 60 % does not allow a new warning,
  // while a fall from 100 % to 2 % announces the renewal and allows the next one.
  const Case cases[] = {
      {"crossing 90 %",
       {{claude({session(50)}), {}}, {claude({session(91)}), {near91}}, {claude({session(93)}), {}}}},
      {"hovering around 90 % within one period",
       {{claude({session(88)}), {}},
        {claude({session(91)}), {near91}},
        {claude({session(89)}), {}},
        {claude({session(90)}), {}},
        {claude({session(89.9)}), {}},
        {claude({session(92)}), {}}}},
      {"reaching 100 %",
       {{claude({session(85)}), {}},
        {claude({session(91)}), {near91}},
        {claude({session(100)}), {atLimit}},
        {claude({session(104)}), {}},
        {claude({session(99)}), {}},
        {claude({session(100)}), {}}}},
      {"from below 90 % straight to 100 %: only the limit",
       {{claude({session(70)}), {}}, {claude({session(100)}), {atLimit}}, {claude({session(100)}), {}}}},
      {"reset: available again, then a new period can warn again",
       {{claude({session(60)}), {}},
        {claude({session(91)}), {near91}},
        {claude({session(3, kNextReset)}), {renewed}},
        {claude({session(4, kNextReset)}), {}},
        {claude({session(91, kNextReset)}), {fromClaude("91% da sessão de 5h usado, reseta em 6h 12m")}}}},
      {"a reset instant that wobbles by seconds is the same period",
       {{claude({session(60, kReset - 20s)}), {}},
        {claude({session(91, kReset + 10s)}), {near91}},
        {claude({session(88, kReset + 30s)}), {}},
        {claude({session(91, kReset)}), {}}}},
      {"a reset instant moving on while the window stays at 90 % or more is not a reset",
       {{claude({session(60)}), {}},
        {claude({session(95)}), {fromClaude("95% da sessão de 5h usado, reseta em 1h 12m")}},
        {claude({session(96, kReset + 5min)}), {}},
        {claude({session(97, kReset + 10min)}), {}}}},
      {"a period that opens at 90 % or more after a sleep past the reset warns again",
       {{claude({session(60)}), {}},
        {claude({session(91)}), {near91}},
        {claude({session(100)}), {atLimit}},
        {claude({session(95, kNextReset)}), {fromClaude("95% da sessão de 5h usado, reseta em 4h")}, true, kReset + 1h},
        {claude({session(100, kNextReset)}), {fromClaude("limite da sessão de 5h atingido, reseta em 4h")}, true,
         kReset + 1h}}},
      {"a period that opens at the limit after a sleep: only the limit",
       {{claude({session(100)}), {}},
        {claude({session(100, kNextReset)}), {fromClaude("limite da sessão de 5h atingido, reseta em 4h")}, true,
         kReset + 1h}}},
      {"without a reset instant: no countdown, and a drop below half is the renewal",
       {{claude({session(50, std::nullopt)}), {}},
        {claude({session(91, std::nullopt)}), {fromClaude("91% da sessão de 5h usado")}},
        {claude({session(60, std::nullopt)}), {}},
        {claude({session(92, std::nullopt)}), {}},
        {claude({session(100, std::nullopt)}), {fromClaude("limite da sessão de 5h atingido")}},
        {claude({session(2, std::nullopt)}), {renewed}},
        {claude({session(91, std::nullopt)}), {fromClaude("91% da sessão de 5h usado")}}}},
      {"a stale snapshot announces nothing and the memory waits for the next good one",
       {{claude({session(50)}), {}},
        {claude({session(95)}, SnapshotStatus::Stale), {}},
        {claude({session(3, kNextReset)}, SnapshotStatus::Stale), {}},
        {claude({session(95)}), {fromClaude("95% da sessão de 5h usado, reseta em 1h 12m")}}}},
      {"a failed or unconfigured snapshot announces nothing and keeps the memory",
       {{claude({session(95)}), {}},
        {claude({}, SnapshotStatus::Error), {}},
        {claude({session(100)}, SnapshotStatus::Error), {}},
        {claude({}, SnapshotStatus::Unconfigured), {}},
        {claude({session(2, kNextReset)}), {renewed}}}},
      {"first observations only fill the memory",
       {{claude({session(95)}), {}},
        {claude({session(97)}), {}},
        {claude({session(100)}), {atLimit}},
        {{snapshot("claude", {session(100)}), snapshot("codex", {session(100), week(95)})}, {}},
        {{snapshot("claude", {session(5, kNextReset)}), snapshot("codex", {session(100), week(96)})}, {renewed}}}},
      {"window ids that disappear are forgotten, and come back as first observations",
       {{claude({session(50), week(95)}), {}},
        {claude({session(50)}), {}},
        {claude({session(50), week(10, kNow + 240h)}), {}},
        {claude({session(50), week(91, kNow + 240h)}), {fromClaude("91% da semana usado, reseta em 10d")}},
        {claude({week(92, kNow + 240h)}), {}},
        {claude({session(95), week(93, kNow + 240h)}), {}}}},
      {"a service that leaves the list is forgotten",
       {{claude({session(95)}), {}},
        {{}, {}},
        {claude({session(2, kNextReset)}), {}},
        {claude({session(91, kNextReset)}), {fromClaude("91% da sessão de 5h usado, reseta em 6h 12m")}}}},
      {"with the setting off nothing is sent, and the memory still follows",
       {{claude({session(50)}), {}},
        {claude({session(91)}), {}, false},
        {claude({session(92)}), {}},
        {claude({session(100)}), {}, false},
        {claude({session(100)}), {}},
        {claude({session(3, kNextReset)}), {renewed}},
        {claude({session(95, kNextReset)}), {}, false},
        {claude({session(2, kNextReset + 5h)}), {renewed}}}},
      {"several services in the list's order, one notification each, its windows in one text",
       {{{snapshot("kimi", {session(10, std::nullopt)}), snapshot("claude", {session(10), week(10)})}, {}},
        {{snapshot("kimi", {session(100, std::nullopt)}), snapshot("claude", {session(91), week(100)})},
         {{"Kimi", "limite da sessão de 5h atingido"},
          fromClaude("91% da sessão de 5h usado, reseta em 1h 12m; limite da semana atingido, reseta em 3d")}}}},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that nothing observed in one case reaches the next.
    NotificationMemory memory;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      NotificationDecision decision = decideNotifications(memory, step.list, step.on, step.at);
      // Does not stop at a mismatch, so the remaining refreshes still run and report. The number
      // printed counts from 1.
      EXPECT_EQ(decision.notifications, step.expected) << c.what << ", refresh " << i + 1;
      // Taken over after every step, also the silent ones. Without this each refresh would count
      // as a first observation and nothing would ever be announced.
      memory = std::move(decision.memory);
    }
  }
}

TEST(Notifications, ManyWindowsCrossingAtOnceMakeOneNotification) {
  // An answer with many limits crossing together: one notification for the service, naming the first two
  // and counting the rest; each is still remembered, so none is announced again.
  const auto windows = [](std::size_t n, double percent) {
    // Ids depend only on the index, so two calls with the same count describe the same windows at
    // different percentages.
    std::vector<UsageWindow> list;
    for (std::size_t i = 0; i < n; ++i) {
      list.push_back({"w" + std::to_string(i), "Semana · Modelo " + std::to_string(i), percent, kNow + 72h});
    }
    return list;
  };
  struct Case {
    std::size_t windows;
    std::string body;
  };
  // Covers the three endings: nothing left to count, one left in the singular, and 200 − 2 = 198
  // in the plural.
  const Case cases[] = {
      {1, "91% da semana (Modelo 0) usado, reseta em 3d"},
      {3, "91% da semana (Modelo 0) usado, reseta em 3d; 91% da semana (Modelo 1) usado, reseta em 3d; e mais 1 limite"},
      {200, "91% da semana (Modelo 0) usado, reseta em 3d; 91% da semana (Modelo 1) usado, reseta em 3d; "
            "e mais 198 limites"},
  };
  for (const auto& c : cases) {
    // Fills the memory below the threshold; starting at 91 % would be a first observation and stay
    // silent.
    const auto first = decideNotifications({}, claude(windows(c.windows, 50)), true, kNow);
    const auto second = decideNotifications(first.memory, claude(windows(c.windows, 91)), true, kNow);
    // Comparing whole vectors checks the number of notifications as well as the text.
    EXPECT_EQ(second.notifications, std::vector<Notification>{fromClaude(c.body)}) << c.windows;
    // Windows that were only counted must be remembered too: if just the two named ones were, the
    // other 198 would be announced here.
    EXPECT_TRUE(decideNotifications(second.memory, claude(windows(c.windows, 92)), true, kNow).notifications.empty());
  }
}

TEST(Notifications, WordingFollowsTheWindowsLabel) {
  // Each row: a window seen once, then as given; the one notification that follows.
  struct Case {
    std::string_view service;
    std::string label;
    double before;
    // Differs from resetAfter only in the renewal rows, where the usage falls as the reset instant
    // moves on.
    std::optional<UtcTime> resetBefore;
    double after;
    std::optional<UtcTime> resetAfter;
    Notification expected;
  };
  // Halves go to the even neighbour: 90.5 reads 90 %, 91.5 reads 92 %. A reset 30 seconds ahead or
  // 5 minutes past both read "agora", and 51 hours read "2d 3h". A label of no known shape, such
  // as "Janela · 24h", is quoted as it stands.
  const Case cases[] = {
      {"claude", "Sessão · 5h", 50, kReset, 91, kReset, {"Claude", "91% da sessão de 5h usado, reseta em 1h 12m"}},
      {"codex", "Semana", 80, kNow + 51h, 90.5, kNow + 51h, {"ChatGPT", "90% da semana usado, reseta em 2d 3h"}},
      {"grok", "Mês", 10, kNow + 288h, 91.5, kNow + 288h, {"Grok", "92% do mês usado, reseta em 12d"}},
      {"grok", "Mês", 10, kNow + 288h, 100, kNow + 288h, {"Grok", "limite do mês atingido, reseta em 12d"}},
      {"grok", "Mês", 95, kNow + 1h, 0, kNow + 721h, {"Grok", "mês disponível de novo"}},
      {"kimi", "Sessão · 5h", 20, std::nullopt, 100, std::nullopt, {"Kimi", "limite da sessão de 5h atingido"}},
      {"antigravity", "Gemini · 5h", 20, kNow + 45min, 93, kNow + 45min,
       {"Antigravity", "93% da sessão de 5h (Gemini) usado, reseta em 45m"}},
      {"antigravity", "Claude/GPT · semana", 20, kNow + 72h, 100, kNow + 72h,
       {"Antigravity", "limite da semana (Claude/GPT) atingido, reseta em 3d"}},
      {"claude", "Semana · Opus", 90, kNow + 1h, 12, kNow + 169h, {"Claude", "semana (Opus) disponível de novo"}},
      {"codex", "Janela · 24h", 50, kNow + 30s, 91, kNow + 30s, {"ChatGPT", "91% de Janela · 24h usado, reseta agora"}},
      {"codex", "Janela · 24h", 50, kNow - 5min, 100, kNow - 5min, {"ChatGPT", "limite de Janela · 24h atingido, reseta agora"}},
      {"codex", "Janela · 24h", 99, kNow, 1, kNow + 24h, {"ChatGPT", "Janela · 24h disponível de novo"}},
  };
  for (const auto& c : cases) {
    const auto list = [&](double percent, std::optional<UtcTime> reset) {
      // The id is the same neutral "w" in every row, so the words can only come from the label,
      // and both calls refer to one window.
      return std::vector<Snapshot>{snapshot(c.service, {{"w", c.label, percent, reset}})};
    };
    const NotificationDecision first = decideNotifications({}, list(c.before, c.resetBefore), true, kNow);
    // A failure here ends the whole test, not just this row, since the second decision would mean
    // nothing. Rows that start at 90 % or more must be silent here as well.
    ASSERT_TRUE(first.notifications.empty()) << c.label;
    const NotificationDecision second = decideNotifications(first.memory, list(c.after, c.resetAfter), true, kNow);
    EXPECT_EQ(second.notifications, std::vector<Notification>{c.expected}) << c.label << " " << c.after;
  }
}

}  // namespace
}  // namespace meterly::shell
