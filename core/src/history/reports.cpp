/*
 * Turns the stored usage events into a report of rows with totals, or into the JSON of the history
 * view. buildReport joins one shared list of sums to one of two query shapes and reads the columns
 * back by position, so the SQL text, totalsAt and the column numbers must change together. Periods
 * are folded in memory from rows per day and model, while SQLite itself groups the sessions and
 * projects. historyView lays out one entry per day first and then fills it from several queries.
 * Both read inside Store::withDatabase, whose exceptions pass through to the caller.
 */
#include "history/reports.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <set>

#include "util/calendar.hpp"

namespace meterly::history {
namespace {

// Compares b with the room left above a, since a + b itself would wrap round. With a two below the
// largest value and b = 3, the room is 2 and the result stays at the largest value.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// SQLite reads a NULL column as 0. A negative value is taken as 0 too, because the cast would turn
// -1 into the largest unsigned number.
std::uint64_t count(const Statement& q, int column) {
  const std::int64_t v = q.integer(column);
  return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

// A five-minute slot of local time as "YYYY-MM-DD HH:MM".
std::string slotText(std::int64_t slot) {
  const std::int64_t seconds = slot * 300;
  // floorDiv rounds down, which keeps the remainder within 0 to 86399 for slots before 1970 as
  // well. Slot 400 is 120000 seconds: day 1 with 33600 left, so "1970-01-02 09:20". Slot -1 gives
  // "1969-12-31 23:55".
  const auto day = static_cast<DayNumber>(floorDiv(seconds, 86400));
  const std::int64_t within = seconds - std::int64_t{day} * 86400;
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", static_cast<int>(within / 3600), static_cast<int>(within % 3600 / 60));
  return formatDay(day) + " " + buf;
}

// Gives the key under which buildReport gathers a stored day. The month is simply the first seven
// characters, so "2025-03-14" falls under "2025-03".
std::string periodOf(ReportKind kind, const std::string& day) {
  if (kind == ReportKind::Monthly) return day.substr(0, 7);
  if (kind == ReportKind::Weekly) {
    // Weeks start on Monday; 1970-01-01 was a Thursday.
    const auto d = parseDay(day);
    // A text that is not a date belongs to no week, so it stays a period of its own instead of
    // being lost.
    if (!d) return day;
    const std::int64_t n = *d;
    // The second modulo lifts a negative remainder into 0 to 6. Day 0 gives 3 and goes back to day
    // -3; day -4 gives 6 and goes back to day -10. Both are Mondays.
    const std::int64_t sinceMonday = ((n + 3) % 7 + 7) % 7;
    return formatDay(static_cast<DayNumber>(n - sinceMonday));
  }
  return day;
}

// The WHERE clause of the range and the service, with its parameters from ?1.
struct Filter {
  std::string sql;
  std::vector<std::string> values;
};

Filter filterOf(const ReportQuery& q, const char* dayColumn, const char* serviceColumn) {
  Filter f;
  // This condition holds for every row, so each later one can be added with AND, and a query
  // without limits is still valid SQL.
  f.sql = " WHERE 1";
  const auto add = [&](const std::string& clause, std::string value) {
    // The value goes in first, so that the new size is its parameter number. A query with no since
    // but an until and a service gives " WHERE 1 AND e.day <= ?1 AND e.service = ?2".
    f.values.push_back(std::move(value));
    f.sql += " AND " + clause + " ?" + std::to_string(f.values.size());
  };
  // Days are compared as text, which agrees with the calendar because the year comes first and
  // each part has a fixed width.
  if (q.since) add(std::string(dayColumn) + " >=", formatDay(*q.since));
  if (q.until) add(std::string(dayColumn) + " <=", formatDay(*q.until));
  if (q.service) add(std::string(serviceColumn) + " =", *q.service);
  return f;
}

void bindAll(Statement& s, const Filter& f) {
  for (std::size_t i = 0; i < f.values.size(); ++i) s.bind(static_cast<int>(i + 1), f.values[i]);
}

// Reads six columns from first on, in the exact order of kSums; a sum added or moved there must be
// added or moved here.
ReportTotals totalsAt(const Statement& q, int first) {
  ReportTotals t;
  t.inputTokens = count(q, first);
  t.outputTokens = count(q, first + 1);
  t.cacheReadTokens = count(q, first + 2);
  t.cacheWriteTokens = count(q, first + 3);
  t.costUsd = q.real(first + 4);
  t.priced = q.integer(first + 5) != 0;
  return t;
}

// The maximum of the priced flags is 1 as soon as one event of the group has it set.
constexpr const char* kSums =
    "sum(e.input_tokens), sum(e.output_tokens), sum(e.cache_read_tokens), sum(e.cache_write_tokens), "
    "sum(e.cost_usd), max(e.priced)";

// Undoes the group_concat of buildReport. SQLite allows DISTINCT there only without a separator of
// one's own, so names repeat once per event: b, a, b comes out as a, b.
std::vector<std::string> splitModels(const std::string& list) {
  std::vector<std::string> models;
  std::size_t start = 0;
  while (start <= list.size() && !list.empty()) {
    const std::size_t comma = list.find('\x1f', start);
    models.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  std::sort(models.begin(), models.end());
  models.erase(std::unique(models.begin(), models.end()), models.end());
  return models;
}

}  // namespace

std::uint64_t ReportTotals::total() const {
  return saturatingAdd(saturatingAdd(inputTokens, outputTokens), saturatingAdd(cacheReadTokens, cacheWriteTokens));
}

void ReportTotals::add(const ReportTotals& o) {
  inputTokens = saturatingAdd(inputTokens, o.inputTokens);
  outputTokens = saturatingAdd(outputTokens, o.outputTokens);
  cacheReadTokens = saturatingAdd(cacheReadTokens, o.cacheReadTokens);
  cacheWriteTokens = saturatingAdd(cacheWriteTokens, o.cacheWriteTokens);
  costUsd += o.costUsd;
  // Once one part is priced the sum stays priced, even if other parts are not.
  priced = priced || o.priced;
}

Report buildReport(Store& store, const ReportQuery& query) {
  Report report;
  report.kind = query.kind;
  store.withDatabase([&](Connection& c) {
    report.rows.clear();
    report.totals = {};
    const Filter f = filterOf(query, "e.day", "e.service");
    if (query.kind == ReportKind::Daily || query.kind == ReportKind::Weekly || query.kind == ReportKind::Monthly) {
      auto q = c.prepare(("SELECT e.day, e.model, " + std::string(kSums) + " FROM usage_event e" + f.sql +
                          " GROUP BY e.day, e.model ORDER BY e.day, e.model")
                             .c_str());
      bindAll(q, f);
      std::map<std::string, ReportRow> periods;
      std::map<std::string, std::set<std::string>> models;
      while (q.step()) {
        const std::string period = periodOf(query.kind, q.text(0));
        // Many rows land in one period, one for each day and model, and a period met for the first
        // time starts at zero. The map's text order is also the order of time.
        ReportRow& row = periods[period];
        row.period = period;
        row.totals.add(totalsAt(q, 2));
        models[period].insert(q.text(1));
      }
      for (auto& [period, row] : periods) {
        row.models.assign(models[period].begin(), models[period].end());
        // The totals must be added before the row is moved into the report.
        report.totals.add(row.totals);
        report.rows.push_back(std::move(row));
      }
      return;
    }
    // Sessions (one log file each) and projects (the sessions of one working folder, per service; a folder
    // with no name is its own row): three columns of their own, then the same ones.
    const bool sessions = query.kind == ReportKind::Session;
    // With three columns in both forms, the slots are always columns 3 and 4, the sums 5 to 10 and
    // the model list 11.
    const std::string own =
        sessions ? "f.service, f.session, f.project" : "f.service, f.project, count(DISTINCT e.file)";
    const std::string grouping = sessions ? " GROUP BY e.file ORDER BY max(e.slot), f.session"
                                          : " GROUP BY f.service, f.project ORDER BY max(e.slot), f.project";
    auto q = c.prepare(("SELECT " + own + ", min(e.slot), max(e.slot), " + std::string(kSums) +
                        ", group_concat(e.model, char(31)) FROM usage_event e JOIN log_file f ON f.id = e.file" +
                        f.sql + grouping)
                           .c_str());
    bindAll(q, f);
    while (q.step()) {
      ReportRow row;
      row.service = q.text(0);
      row.period = q.text(1);
      if (sessions) {
        row.project = q.text(2);
      } else {
        row.sessions = count(q, 2);
      }
      row.first = slotText(q.integer(3));
      row.last = slotText(q.integer(4));
      row.totals = totalsAt(q, 5);
      row.models = splitModels(q.text(11));
      report.totals.add(row.totals);
      report.rows.push_back(std::move(row));
    }
  });
  return report;
}

Json historyView(Store& store, DayNumber today, int days, std::int64_t nowSeconds) {
  // The bounds apply before anything is sized by days. Today counts as one of them, so 30 days
  // begin at today - 29.
  days = std::clamp(days, 1, 90);
  const DayNumber first = today - days + 1;
  Json out = Json::object();
  out["available"] = true;
  out["message"] = nullptr;
  out["today"] = formatDay(today);
  Json dayList = Json::array();
  std::map<std::string, std::size_t> dayIndex;
  for (DayNumber d = first; d <= today; ++d) {
    // The index is taken before the push, so it is the position the day is about to get. Days
    // without events keep their zeros and leave no gap.
    dayIndex[formatDay(d)] = dayList.size();
    Json day = Json::object();
    day["date"] = formatDay(d);
    day["costUsd"] = 0.0;
    day["tokens"] = 0;
    day["services"] = Json::object();
    day["activityMinutes"] = Json::object();
    dayList.push_back(std::move(day));
  }
  Json models = Json::array();
  Json limits = Json::array();
  store.withDatabase([&](Connection& c) {
    {
      auto q = c.prepare(
          "SELECT day, service, sum(input_tokens + output_tokens + cache_read_tokens + cache_write_tokens), "
          "sum(cost_usd) FROM usage_event WHERE day >= ?1 AND day <= ?2 GROUP BY day, service");
      q.bind(1, formatDay(first)).bind(2, formatDay(today));
      while (q.step()) {
        const auto at = dayIndex.find(q.text(0));
        if (at == dayIndex.end()) continue;
        Json& day = dayList[at->second];
        const std::uint64_t tokens = count(q, 2);
        const double cost = q.real(3);
        day["services"][q.text(1)] = Json{{"costUsd", cost}, {"tokens", tokens}};
        day["costUsd"] = day["costUsd"].get<double>() + cost;
        day["tokens"] = day["tokens"].get<std::uint64_t>() + tokens;
      }
    }
    {
      auto q = c.prepare(
          "SELECT day, service, sum(minutes) FROM activity_day WHERE day >= ?1 AND day <= ?2 GROUP BY day, service");
      q.bind(1, formatDay(first)).bind(2, formatDay(today));
      while (q.step()) {
        const auto at = dayIndex.find(q.text(0));
        if (at != dayIndex.end()) dayList[at->second]["activityMinutes"][q.text(1)] = count(q, 2);
      }
    }
    {
      // The six models with the most tokens over the days, then their tokens per day.
      auto top = c.prepare(
          "SELECT service, model, sum(input_tokens + output_tokens + cache_read_tokens + cache_write_tokens) AS t "
          "FROM usage_event WHERE day >= ?1 AND day <= ?2 GROUP BY service, model ORDER BY t DESC, model LIMIT 6");
      top.bind(1, formatDay(first)).bind(2, formatDay(today));
      auto per = c.prepare(
          "SELECT day, sum(input_tokens + output_tokens + cache_read_tokens + cache_write_tokens) FROM usage_event "
          "WHERE service = ?1 AND model = ?2 AND day >= ?3 AND day <= ?4 GROUP BY day");
      // The chosen models are read out first; the second statement is then run once for each of
      // them.
      std::vector<std::pair<std::string, std::string>> chosen;
      while (top.step()) chosen.emplace_back(top.text(0), top.text(1));
      for (const auto& [service, model] : chosen) {
        Json tokens = Json::array();
        // One zero for each day, so that dayIndex positions fit this list as well as the list of
        // days.
        for (int i = 0; i < days; ++i) tokens.push_back(0);
        per.bind(1, service).bind(2, model).bind(3, formatDay(first)).bind(4, formatDay(today));
        while (per.step()) {
          const auto at = dayIndex.find(per.text(0));
          if (at != dayIndex.end()) tokens[at->second] = count(per, 1);
        }
        per.reset();
        models.push_back(Json{{"model", model}, {"service", service}, {"tokens", std::move(tokens)}});
      }
    }
    {
      // Each window's last sample of every hour of the last 168, at most sixteen windows.
      auto q = c.prepare(
          "SELECT service, window, label, at, used_percent FROM limit_sample s WHERE at >= ?1 AND at <= ?2 AND "
          "NOT EXISTS (SELECT 1 FROM limit_sample later WHERE later.service = s.service AND later.account = "
          "s.account AND later.window = s.window AND later.at > s.at AND later.at < (s.at / 3600 + 1) * 3600 "
          "AND later.at <= ?2) ORDER BY service, window, at");
      q.bind(1, (floorDiv(nowSeconds, 3600) - 167) * 3600).bind(2, nowSeconds);
      std::string lastKey;
      while (q.step()) {
        // The rows come sorted by service and window, so a changed key means a new window. The
        // separator keeps "a" with "bc" apart from "ab" with "c".
        const std::string key = q.text(0) + '\x1f' + q.text(1);
        if (key != lastKey) {
          // A seventeenth window ends the reading, as the sort order puts no further rows of the
          // first sixteen after it.
          if (limits.size() >= 16) break;
          limits.push_back(Json{{"service", q.text(0)}, {"window", q.text(1)}, {"label", q.text(2)}, {"points", Json::array()}});
          lastKey = key;
        }
        Json& points = limits.back()["points"];
        if (points.size() >= 168) continue;
        // The points run from old to new, so the label ends up as that of the latest point kept.
        limits.back()["label"] = q.text(2);
        const std::int64_t at = q.integer(3);
        const auto day = static_cast<DayNumber>(floorDiv(at, 86400));
        // The seconds left within the UTC day: 90061 is day 1 with 3661 left, written
        // "1970-01-02T01:01:01Z".
        const std::int64_t within = at - std::int64_t{day} * 86400;
        char time[16];
        std::snprintf(time, sizeof time, "T%02d:%02d:%02dZ", static_cast<int>(within / 3600),
                      static_cast<int>(within % 3600 / 60), static_cast<int>(within % 60));
        points.push_back(Json{{"at", formatDay(day) + time}, {"usedPercent", q.real(4)}});
      }
    }
  });
  out["days"] = std::move(dayList);
  out["models"] = std::move(models);
  out["limits"] = std::move(limits);
  return out;
}

}  // namespace meterly::history
