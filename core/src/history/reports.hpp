#pragma once
// What the history database answers: the reports of the command line (by day, week, month, session and
// project) and the history view of the popover, each read in one query under the store's lock.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/store.hpp"
#include "util/json_types.hpp"

namespace meterly::history {

enum class ReportKind { Daily, Weekly, Monthly, Session, Project };

struct ReportQuery {
  ReportKind kind = ReportKind::Daily;
  std::optional<DayNumber> since, until;  // local days, both included
  std::optional<std::string> service;     // one service id, or all
};

struct ReportTotals {
  std::uint64_t inputTokens = 0, outputTokens = 0, cacheReadTokens = 0, cacheWriteTokens = 0;
  double costUsd = 0;
  bool priced = false;
  std::uint64_t total() const;
  void add(const ReportTotals& other);
};

struct ReportRow {
  std::string period;   // the day, the week's Monday, the month ("2026-12"), the session or the project
  std::string service;  // sessions and projects: their service; periods: empty (the services of the query)
  std::string project;  // sessions: the working folder their lines name
  std::string first, last;  // sessions and projects: local "YYYY-MM-DD HH:MM" of the first and last event
  std::uint64_t sessions = 0;  // projects
  std::vector<std::string> models;  // by name
  ReportTotals totals;
};

struct Report {
  ReportKind kind = ReportKind::Daily;
  std::vector<ReportRow> rows;  // periods oldest first; sessions and projects by their last event
  ReportTotals totals;
};

Report buildReport(Store& store, const ReportQuery& query);

// The popover's history: `days` local days up to `today` (30 or 90), per day and service the cost and
// tokens, the minutes of activity, up to six models' tokens per day, and each limit window's fill over the
// last seven days at most once an hour. Bounded whatever the database holds.
Json historyView(Store& store, DayNumber today, int days, std::int64_t nowSeconds);

}  // namespace meterly::history
