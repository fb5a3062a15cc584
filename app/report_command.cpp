// `meterly report`: the history database's days, weeks, months, sessions and projects, as a table, JSON or
// CSV. The history is brought up to date from the logs first.
#include <cstdio>
#include <ostream>

#include "commands.hpp"
#include "console_text.hpp"
#include "discovery/sources.hpp"
#include "history/reports.hpp"
#include "settings/settings.hpp"

namespace meterly::app {
namespace {

using history::Report;
using history::ReportKind;
using history::ReportRow;
using history::ReportTotals;

// Follows every argument error below except a reversed date range, whose own message says enough.
constexpr std::string_view kReportUsage =
    "uso: meterly report daily|weekly|monthly|session|project [--since AAAA-MM-DD] [--until AAAA-MM-DD]\n"
    "                    [--service ID] [--json|--csv]\n";

// Matches the whole word, case included. runReport tests this result before it dereferences it, so
// an unknown word never reaches the query.
std::optional<ReportKind> kindOf(std::string_view word) {
  if (word == "daily") return ReportKind::Daily;
  if (word == "weekly") return ReportKind::Weekly;
  if (word == "monthly") return ReportKind::Monthly;
  if (word == "session") return ReportKind::Session;
  if (word == "project") return ReportKind::Project;
  return std::nullopt;
}

// The inverse of kindOf: the JSON's "report" member gets back the word the user typed. A kind
// added to the enum needs a case here and a line in kindOf, or it falls through to "daily".
std::string_view kindName(ReportKind kind) {
  switch (kind) {
    case ReportKind::Daily: return "daily";
    case ReportKind::Weekly: return "weekly";
    case ReportKind::Monthly: return "monthly";
    case ReportKind::Session: return "session";
    case ReportKind::Project: return "project";
  }
  return "daily";
}

// Defined by exclusion, so a new kind counts as a period until it is named here. The JSON, the CSV
// and the table all choose their columns by this test.
bool isPeriod(ReportKind kind) { return kind != ReportKind::Session && kind != ReportKind::Project; }

// The totals' members, into a row's object or an object of their own.
void putTotals(Json& j, const ReportTotals& t) {
  j["inputTokens"] = t.inputTokens;
  j["outputTokens"] = t.outputTokens;
  j["cacheReadTokens"] = t.cacheReadTokens;
  j["cacheWriteTokens"] = t.cacheWriteTokens;
  j["totalTokens"] = t.total();
  // Written even when `priced` is false, so a reader has to look at both members; the table shows
  // a dash in that case.
  j["costUsd"] = t.costUsd;
  j["priced"] = t.priced;
}

Json totalsJson(const ReportTotals& t) {
  Json j = Json::object();
  putTotals(j, t);
  return j;
}

// `row.period` holds the row's key whatever the kind: the period itself, the session in a session
// report, the project in a project report. Only session rows use `row.project`, and only project
// rows use `row.sessions`.
Json rowJson(ReportKind kind, const ReportRow& row) {
  Json j = Json::object();
  if (isPeriod(kind)) {
    j["period"] = row.period;
  } else {
    j["service"] = row.service;
    if (kind == ReportKind::Session) {
      j["session"] = row.period;
      j["project"] = row.project;
    } else {
      j["project"] = row.period;
      j["sessions"] = row.sessions;
    }
    j["first"] = row.first;
    j["last"] = row.last;
  }
  putTotals(j, row.totals);
  j["models"] = row.models;
  return j;
}

// RFC 4180: a field with a comma, a quote or a line break is quoted, its quotes doubled; lines end in CRLF.
std::string csvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  // For example, a"b,c becomes "a""b,c": one pair of quotes around the field and each inner quote
  // written twice.
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
  return out;
}

// Six decimals keep small costs visible: 0.000015 stays 0.000015, and 1.5 becomes 1.500000.
// snprintf cuts a number too long for the buffer instead of writing past it.
std::string costText(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

// The separator goes only between items, so an empty list gives an empty string and a single item
// stands alone.
std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

// On a terminal the fields are shown as printable() makes them, so that a name from a log cannot send the
// terminal escapes; a file or a pipe gets them as they are.
void writeCsv(std::ostream& out, const Report& report, bool toTerminal) {
  // The header and the rows are built by separate branches on the same kind; a column added to one
  // must be added at the same position in the other.
  std::vector<std::string> header;
  if (isPeriod(report.kind)) {
    header = {"period"};
  } else if (report.kind == ReportKind::Session) {
    header = {"service", "session", "project", "first", "last"};
  } else {
    header = {"service", "project", "sessions", "first", "last"};
  }
  for (const char* h : {"input_tokens", "output_tokens", "cache_read_tokens", "cache_write_tokens", "total_tokens",
                        "cost_usd", "priced", "models"}) {
    header.emplace_back(h);
  }
  // These names are fixed words without commas or quotes, so they skip csvField.
  out << joined(header, ",") << "\r\n";
  for (const auto& row : report.rows) {
    std::vector<std::string> fields;
    if (isPeriod(report.kind)) {
      fields = {row.period};
    } else if (report.kind == ReportKind::Session) {
      fields = {row.service, row.period, row.project, row.first, row.last};
    } else {
      fields = {row.service, row.period, std::to_string(row.sessions), row.first, row.last};
    }
    const ReportTotals& t = row.totals;
    // The braced list needs all five values to be of one type, or the loop does not compile.
    for (std::uint64_t n : {t.inputTokens, t.outputTokens, t.cacheReadTokens, t.cacheWriteTokens, t.total()}) {
      fields.push_back(std::to_string(n));
    }
    fields.push_back(costText(t.costUsd));
    fields.emplace_back(t.priced ? "true" : "false");
    // Spaces rather than commas keep the list in one field without making it need quotes.
    fields.push_back(joined(row.models, " "));
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // printable() comes first, so that csvField decides on quoting from the text that is really
      // written.
      out << (i ? "," : "") << csvField(toTerminal ? printable(fields[i]) : fields[i]);
    }
    out << "\r\n";
  }
}

// The number of terminal columns a UTF-8 text takes (one per code point: the texts here are paths, names
// and digits).
std::size_t widthOf(std::string_view text) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: "mês" is four bytes but
  // three columns.
  for (unsigned char ch : text) n += (ch & 0xC0) != 0x80;
  return n;
}

// A long text keeps its end (a path's last folders say the most), after an ellipsis.
std::string keepEnd(const std::string& text, std::size_t width) {
  // The result takes at most `width` columns, ellipsis included, so `width` must be at least 1:
  // with 0, `width - 1` would wrap round. "abcdefgh" at width 5 gives "…efgh".
  if (widthOf(text) <= width) return text;
  std::size_t start = text.size();
  std::size_t kept = 0;
  // Steps back a byte at a time but counts only at a code point's first byte, so the cut never
  // lands inside a character.
  while (start > 0 && kept < width - 1) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) ++kept;
  }
  return "…" + text.substr(start);
}

// Works in two passes: all the cells are made as text first, because a column's width is known
// only once its longest cell is, and then the lines are written.
void writeTable(std::ostream& out, const Report& report, bool colour) {
  std::vector<std::string> header;
  std::vector<bool> right;
  std::vector<std::vector<std::string>> rows;
  // The cells must keep the order of `numberHeader`. The same function serves the rows and the
  // totals line, so both show a dash for an unpriced cost.
  const auto numbers = [](const ReportTotals& t) {
    return std::vector<std::string>{grouped(t.inputTokens), grouped(t.outputTokens), grouped(t.cacheReadTokens),
                                    grouped(t.cacheWriteTokens), grouped(t.total()), t.priced ? usd(t.costUsd) : "–"};
  };
  const std::vector<std::string> numberHeader = {"entrada", "saída", "cache lido", "cache gravado", "total", "custo"};
  if (isPeriod(report.kind)) {
    header = {report.kind == ReportKind::Daily ? "dia" : report.kind == ReportKind::Weekly ? "semana (segunda)" : "mês"};
  } else if (report.kind == ReportKind::Session) {
    header = {"serviço", "sessão", "projeto", "última"};
  } else {
    header = {"serviço", "projeto", "sessões", "última"};
  }
  // The number of leading label columns: one for a period, four for a session or a project. The
  // columns from here on are numbers and align right.
  const std::size_t labels = header.size();
  header.insert(header.end(), numberHeader.begin(), numberHeader.end());
  for (std::size_t i = 0; i < header.size(); ++i) right.push_back(i >= labels);
  // The session count sits among the labels, at index 2, but is a number too.
  if (report.kind == ReportKind::Project) right[2] = true;
  for (const auto& row : report.rows) {
    std::vector<std::string> cells;
    if (isPeriod(report.kind)) {
      cells = {row.period};
    } else if (report.kind == ReportKind::Session) {
      // Shortened after printable(), so that the limit applies to the text as shown.
      cells = {printable(row.service), keepEnd(printable(row.period), 36), keepEnd(printable(row.project), 32), row.last};
    } else {
      cells = {printable(row.service), keepEnd(printable(row.period), 40), grouped(row.sessions), row.last};
    }
    const auto n = numbers(row.totals);
    cells.insert(cells.end(), n.begin(), n.end());
    rows.push_back(std::move(cells));
  }
  // The label cells after the first stay empty, which keeps the sums under their number columns.
  std::vector<std::string> totals(labels, "");
  totals[0] = "total";
  const auto n = numbers(report.totals);
  totals.insert(totals.end(), n.begin(), n.end());

  // Each width is the largest among the header, the totals and the rows. The totals have to be
  // measured too, since a sum can be longer than every number above it.
  std::vector<std::size_t> widths(header.size(), 0);
  for (std::size_t i = 0; i < header.size(); ++i) widths[i] = widthOf(header[i]);
  for (const auto* cells : {&totals}) {
    for (std::size_t i = 0; i < cells->size(); ++i) widths[i] = std::max(widths[i], widthOf((*cells)[i]));
  }
  for (const auto& cells : rows) {
    for (std::size_t i = 0; i < cells.size(); ++i) widths[i] = std::max(widths[i], widthOf(cells[i]));
  }
  const auto line = [&](const std::vector<std::string>& cells, const char* before, const char* after) {
    std::string text;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      // This unsigned subtraction relies on every cell having been measured above; a wider one
      // would wrap it round to a huge length. "42" in a column of 5 gets three spaces, before it
      // when the column aligns right.
      const std::string pad(widths[i] - widthOf(cells[i]), ' ');
      if (i) text += "  ";
      text += right[i] ? pad + cells[i] : cells[i] + (i + 1 < cells.size() ? pad : "");
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // The colour codes go round the finished line and never into a cell, where widthOf would count
    // them as columns.
    out << (colour ? before : "") << text << (colour ? after : "") << '\n';
  };
  line(header, "\x1b[1;36m", "\x1b[0m");
  for (const auto& cells : rows) line(cells, "", "");
  line(totals, "\x1b[1m", "\x1b[0m");
}

}  // namespace

// Returns 0 for a report, even an empty one, 2 for wrong arguments and 1 when the history fails.
// The arguments are all checked before the history is opened, and errors and notices go to `err`,
// so they do not mix with JSON or CSV on `out`.
int runReport(Runtime& runtime, std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
              bool outIsTerminal, bool errIsTerminal) {
  if (args.empty() || !kindOf(args[0])) {
    if (!args.empty()) err << "meterly report: relatório desconhecido: " << printable(args[0]) << '\n';
    err << kReportUsage;
    return 2;
  }
  history::ReportQuery query;
  query.kind = *kindOf(args[0]);
  bool json = false, csv = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Takes the next argument and moves `i` past it, so the loop does not read it again as an
    // option. In `daily --since 2025-01-01`, `i` goes from 1 to 2 here and the loop then ends. It
    // gives nothing when the option comes last.
    const auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (arg == "--json") {
      json = true;
    } else if (arg == "--csv") {
      csv = true;
    } else if (arg == "--since" || arg == "--until") {
      const auto text = value();
      const auto day = text ? parseDay(*text) : std::nullopt;
      if (!day) {
        err << "meterly report: " << arg << " pede uma data AAAA-MM-DD\n" << kReportUsage;
        return 2;
      }
      (arg == "--since" ? query.since : query.until) = *day;
    } else if (arg == "--service") {
      const auto text = value();
      if (!text || !ProviderRegistry::find(*text)) {
        err << "meterly report: --service pede um destes: claude, codex, antigravity, grok, kimi\n" << kReportUsage;
        return 2;
      }
      query.service = std::string(*text);
    } else {
      err << "meterly report: opção desconhecida: " << printable(arg) << '\n' << kReportUsage;
      return 2;
    }
  }
  // Checked after the loop because the options may come in any order.
  if (json && csv) {
    err << "meterly report: escolha --json ou --csv, não os dois\n" << kReportUsage;
    return 2;
  }
  // Equal days pass and ask for a single day.
  if (query.since && query.until && *query.since > *query.until) {
    err << "meterly report: --since vem depois de --until\n";
    return 2;
  }
  history::Store* store = runtime.history();
  // Two failures share this branch: no store at all means the history is turned off, while a store
  // that does not open gives its own problem or, without one, is reported as busy.
  if (!store || !store->open()) {
    err << "meterly report: "
        << (store ? store->problem().value_or("o histórico está ocupado por outro processo; tente de novo.")
                  : std::string("o histórico está desligado (METERLY_HISTORY=off)."))
        << '\n';
    return 1;
  }
  if (auto notice = store->takeNotice()) err << "meterly: " << *notice << '\n';

  // The logs may have grown since the history last saw them: the ledgers bring it up to date first.
  platform::System& system = runtime.system();
  auto integration = makeOsIntegration(system);
  const Settings settings = SettingsStore(system, *integration).loadSettings();
  // Goes through every registered service, not only those enabled in the settings, unless
  // --service narrows it to one.
  for (const auto& spec : ProviderRegistry::all()) {
    if (query.service && *query.service != spec.id) continue;
    if (ProviderLedger* ledger = runtime.ledgerFor(spec.id)) {
      // Made before the read so that it can show the ledger's progress, and destroyed at the end
      // of each turn, before the next service's begins.
      Progress progress(errIsTerminal, std::string(spec.name), &ledger->progress());
      ledger->readNow(resolveSources(system, settings.sources, spec));
    }
  }
  // Asked again because the reads above may have run into a problem since the store was opened.
  if (auto problem = store->problem()) {
    err << "meterly report: " << *problem << '\n';
    return 1;
  }

  Report report;
  try {
    report = history::buildReport(*store, query);
  } catch (const std::exception& e) {
    // The store's own account of the failure is preferred to the exception's text.
    err << "meterly report: " << (store->problem() ? *store->problem() : std::string(e.what())) << '\n';
    return 1;
  }
  if (json) {
    Json j = Json::object();
    j["report"] = kindName(query.kind);
    // A filter that was not given is written as null, so the members are the same in every report.
    j["since"] = query.since ? Json(formatDay(*query.since)) : Json(nullptr);
    j["until"] = query.until ? Json(formatDay(*query.until)) : Json(nullptr);
    j["service"] = query.service ? Json(*query.service) : Json(nullptr);
    Json rows = Json::array();
    for (const auto& row : report.rows) rows.push_back(rowJson(query.kind, row));
    j["rows"] = std::move(rows);
    j["totals"] = totalsJson(report.totals);
    out << dumpCompact(j) << '\n';
    return 0;
  }
  if (csv) {
    writeCsv(out, report, outIsTerminal);
    return 0;
  }
  // Comes after the JSON and CSV branches on purpose: those print an empty list or a lone header,
  // which a program can still parse, instead of this sentence.
  if (report.rows.empty()) {
    out << "Nada no histórico para esse período.\n";
    return 0;
  }
  // NO_COLOR set to an empty value counts as not set.
  const auto noColour = system.env("NO_COLOR");
  writeTable(out, report, outIsTerminal && (!noColour || noColour->empty()));
  return 0;
}

}  // namespace meterly::app
