#include "notifications.hpp"

#include <algorithm>

#include "render/widget.hpp"
#include "tray_summary.hpp"
#include "util/text.hpp"

namespace meterly::shell {
namespace {

// How a window is named in a sentence: the noun and the preposition with its article before it.
struct WindowWords {
  std::string noun;     // "sessão de 5h", "semana", "mês", or the label as it is
  std::string_view of;  // "da", "do" or "de"
};

// Labels are pieces joined by " · " ("Sessão · 5h", "Gemini · semana", "Semana · Opus"). The piece naming
// the period decides the wording; "Sessão" is part of it, and any other piece follows in parentheses so
// that two windows of the same length in one service stay apart.
WindowWords wordsFor(const UsageWindow& window) {
  const std::string_view label = window.label.empty() ? std::string_view(window.id) : std::string_view(window.label);
  constexpr std::string_view kSeparator = " \xC2\xB7 ";
  std::vector<std::string_view> pieces;
  for (std::string_view rest = label;;) {
    const auto at = rest.find(kSeparator);
    pieces.push_back(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + kSeparator.size());
  }

  std::optional<WindowWords> period;
  std::string qualifiers;
  for (const auto piece : pieces) {
    const std::string lower = toLowerUnicode(piece);
    if (!period && lower == "5h") {
      period = WindowWords{"sessão de 5h", "da"};
    } else if (!period && lower == "semana") {
      period = WindowWords{"semana", "da"};
    } else if (!period && lower == "mês") {
      period = WindowWords{"mês", "do"};
    } else if (lower != "sessão") {
      if (!qualifiers.empty()) qualifiers += kSeparator;
      qualifiers += piece;
    }
  }
  if (!period) return {std::string(label), "de"};
  if (!qualifiers.empty()) period->noun += " (" + qualifiers + ")";
  return *period;
}

// ", reseta em 1h 12m", ", reseta agora", or nothing without a reset instant.
std::string resetClause(const UsageWindow& window, UtcTime now) {
  if (!window.resetsAt) return {};
  const std::string countdown = formatCountdown(*window.resetsAt, now);
  return countdown == "agora" ? ", reseta agora" : ", reseta em " + countdown;
}

std::string nearLimitText(const UsageWindow& window, UtcTime now) {
  const WindowWords words = wordsFor(window);
  return roundedPercent(window.usedPercent) + "% " + std::string(words.of) + " " + words.noun + " usado" +
         resetClause(window, now);
}

std::string atLimitText(const UsageWindow& window, UtcTime now) {
  const WindowWords words = wordsFor(window);
  return "limite " + std::string(words.of) + " " + words.noun + " atingido" + resetClause(window, now);
}

std::string renewedText(const UsageWindow& window) { return wordsFor(window).noun + " disponível de novo"; }

// Whether the reset instant now belongs to another period than the remembered one.
bool resetMovedOn(const std::optional<UtcTime>& before, const std::optional<UtcTime>& now) {
  if (!before || !now) return before.has_value() != now.has_value();
  return std::chrono::abs(*now - *before) > kSamePeriodSlack;
}

// Whether the window is in a new period. A reset instant that moved on while the use is below 90 % is one; so
// is one that moved on after the remembered instant went by, whatever the use (the machine slept past the
// reset and the new period opened already at 90 % or more). A reset instant that slides while the window
// stays at 90 % or more before its reset is the same period. Without reset instants, a drop from 90 % to
// below half is the renewal.
bool newPeriod(const WindowMark& mark, const UsageWindow& window, UtcTime now) {
  if (resetMovedOn(mark.resetsAt, window.resetsAt)) {
    if (window.usedPercent < kNearLimitPercent) return true;
    return mark.resetsAt && window.resetsAt && *mark.resetsAt <= now && *window.resetsAt > *mark.resetsAt;
  }
  if (window.usedPercent >= kNearLimitPercent) return false;
  return !mark.resetsAt && !window.resetsAt && mark.nearLimit && window.usedPercent < kRenewedWithoutResetPercent;
}

}  // namespace

NotificationDecision decideNotifications(const NotificationMemory& before, const std::vector<Snapshot>& after,
                                         bool enabled, UtcTime now) {
  NotificationDecision decision;
  // At most one notification per service and refresh: what several of its windows crossed at once is said in
  // one text, the first two of them and how many more, so an answer with many limits cannot flood the desktop.
  std::vector<std::string> bodies;
  const auto announce = [&](const Snapshot&, std::string body) {
    if (enabled) bodies.push_back(std::move(body));
  };
  const auto flush = [&](const Snapshot& s) {
    if (bodies.empty()) return;
    std::string text = bodies[0];
    if (bodies.size() > 1) text += "; " + bodies[1];
    if (bodies.size() == 3) text += "; e mais 1 limite";
    if (bodies.size() > 3) text += "; e mais " + std::to_string(bodies.size() - 2) + " limites";
    decision.notifications.push_back({std::string(s.name), std::move(text)});
    bodies.clear();
  };

  for (const Snapshot& s : after) {
    const auto known = before.services.find(s.id);
    if (s.status != SnapshotStatus::Ok) {
      if (known != before.services.end()) decision.memory.services.insert(*known);
      continue;
    }

    auto& marks = decision.memory.services[std::string(s.id)];
    for (const UsageWindow& w : s.windows) {
      if (marks.contains(w.id)) continue;  // a window id given twice: the first one counts
      const bool nearNow = w.usedPercent >= kNearLimitPercent;
      const bool atLimitNow = w.usedPercent >= kAtLimitPercent;

      const WindowMark* previous = nullptr;
      if (known != before.services.end()) {
        if (const auto it = known->second.find(w.id); it != known->second.end()) previous = &it->second;
      }
      if (!previous) {
        marks.emplace(w.id, WindowMark{w.resetsAt, nearNow, atLimitNow});
        continue;
      }

      WindowMark mark = *previous;
      if (newPeriod(mark, w, now)) {
        // "Available again" only when it is: a period that opens at 90 % or more goes straight to its warning.
        if (mark.nearLimit && !nearNow) announce(s, renewedText(w));
        mark = WindowMark{};
      }
      if (atLimitNow && !mark.atLimit) {
        announce(s, atLimitText(w, now));  // straight from below 90 % to the limit: only this one
      } else if (nearNow && !mark.nearLimit) {
        announce(s, nearLimitText(w, now));
      }
      mark.resetsAt = w.resetsAt;
      mark.nearLimit = mark.nearLimit || nearNow;
      mark.atLimit = mark.atLimit || atLimitNow;
      marks.emplace(w.id, mark);
    }
    flush(s);
  }
  return decision;
}

}  // namespace meterly::shell
