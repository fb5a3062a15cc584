// The tray's alert level and tooltip.
#include <gtest/gtest.h>


#include "tray_summary.hpp"

namespace meterly::shell {
namespace {

Snapshot snap(std::string_view id, SnapshotStatus status, std::vector<UsageWindow> windows) {
  Snapshot s = newSnapshot(*ProviderRegistry::find(id), UtcTime{});
  s.status = status;
  s.windows = std::move(windows);
  return s;
}

UsageWindow win(std::string_view id, double percent, std::string label = "Janela") {
  return {std::string(id), std::move(label), percent, std::nullopt};
}

TEST(TraySummary, HalvesRoundToEven) {
  const std::pair<double, const char*> cases[] = {{38.4, "38"}, {38.5, "38"}, {38.6, "39"}, {39.5, "40"},
                                                  {69.6, "70"}, {0.5, "0"},   {-0.4, "0"},  {250, "250"}};
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(roundedPercent(value), text) << value;
  }
}

TEST(TraySummary, LevelsAndTooltips) {
  struct Case {
    const char* what;
    std::vector<Snapshot> snapshots;
    std::vector<std::string> enabled, favourites;
    bool alert;
    unsigned level;
    std::string tooltip;
  };
  using S = SnapshotStatus;
  const std::vector<std::string> all = {"claude", "codex", "antigravity", "grok", "kimi"};
  const Case cases[] = {
      {"no snapshots", {}, all, {}, true, 0, "Meterly"},
      {"favourites decide the hottest window",
       {snap("claude", S::Ok, {win("five_hour", 95, "Sessão")}), snap("codex", S::Ok, {win("seven_day", 72, "Semana")})},
       {"claude", "codex"},
       {"codex"},
       true,
       1,
       "Alerta: ChatGPT · semana 72%\nClaude 95% sessão\nChatGPT 72% semana"},
      {"a favourite that is not enabled leaves every service counting",
       {snap("claude", S::Ok, {win("five_hour", 95, "Sessão")}), snap("codex", S::Ok, {win("seven_day", 72)})},
       {"claude", "codex"},
       {"kimi"},
       true,
       2,
       "Alerta: Claude · sessão 95%\nClaude 95% sessão\nChatGPT 72% semana"},
      {"alert off", {snap("claude", S::Ok, {win("five_hour", 100)})}, all, {}, false, 0, "Claude 100% sessão"},
      {"errors and missing logins count for nothing",
       {snap("claude", S::Error, {win("five_hour", 99)}), snap("kimi", S::Unconfigured, {win("five_hour", 99)})},
       all,
       {},
       true,
       0,
       "Meterly"},
      {"a weekly window alone", {snap("grok", S::Ok, {win("seven_day", 36)})}, all, {}, true, 0, "Grok 36% semana"},
      {"the level uses the unrounded value", {snap("claude", S::Stale, {win("five_hour", 69.6)})}, all, {}, true, 0,
       "Claude 70% sessão"},
      {"other windows neither alert nor show",
       {snap("claude", S::Ok, {win("seven_day_opus", 99), win("seven_day", 10), win("five_hour", 5)})},
       all,
       {},
       true,
       0,
       "Claude 5% sessão · 10% semana"},
      {"the first window of an id shows; on a tie the later window alerts",
       {snap("claude", S::Ok, {win("five_hour", 90, "Primeira"), win("five_hour", 90, "Segunda")}),
        snap("codex", S::Ok, {win("five_hour", 90, "ÉPOCA")})},
       all,
       {},
       true,
       2,
       "Alerta: ChatGPT · época 90%\nClaude 90% sessão\nChatGPT 90% sessão"},
  };
  for (const auto& c : cases) {
    Settings settings;
    settings.enabled = c.enabled;
    settings.favourites = c.favourites;
    settings.alert = c.alert;
    const TraySummary summary = summarizeTray(c.snapshots, settings);
    EXPECT_EQ(summary.level, c.level) << c.what;
    EXPECT_EQ(summary.tooltip, c.tooltip) << c.what;
  }
}

TEST(TraySummary, NanIsTheHottestInTheTotalOrder) {
  Settings settings;
  settings.enabled = {"claude"};
  const auto summary = summarizeTray({snap("claude", SnapshotStatus::Ok, {win("five_hour", std::nan(""), "Sessão"),
                                                                          win("seven_day", 95, "Semana")})},
                                     settings);
  EXPECT_EQ(summary.level, 0u) << "NaN is greater than 95 in the total order, and below every threshold";
}

TEST(TraySummary, LongTooltipsAreCutAt127Characters) {
  std::vector<Snapshot> list;
  for (const char* id : {"claude", "codex", "antigravity", "grok", "kimi"}) {
    list.push_back(snap(id, SnapshotStatus::Ok, {win("five_hour", 12.5), win("seven_day", 99.5, "Semana")}));
  }
  Settings settings;
  settings.alert = false;
  const std::string tooltip = summarizeTray(list, settings).tooltip;
  // Count scalar values: "·" and "ã" are two bytes each.
  std::size_t scalars = 0;
  for (unsigned char ch : tooltip) scalars += (ch & 0xC0) != 0x80;
  EXPECT_EQ(scalars, 127u);
  EXPECT_TRUE(tooltip.ends_with("…"));

  EXPECT_EQ(cutToScalars("ãããã", 4), "ãããã");
  EXPECT_EQ(cutToScalars("ããããã", 4), "ããã…");
  EXPECT_EQ(cutToScalars("", 4), "");
}

}  // namespace
}  // namespace meterly::shell
