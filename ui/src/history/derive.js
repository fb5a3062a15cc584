// The host's history answer, checked and put in the shapes the charts draw. Every number that is missing or
// unreadable counts as zero, so a partial answer still draws what it has.
import { displayNames } from '../marks.jsx';

const SERVICE_ORDER = Object.keys(displayNames);
const HOUR = 3_600_000;
export const LIMIT_SPAN_MS = 7 * 24 * HOUR;
// Hourly points further apart than this leave a gap in the line (the app was not running).
const LIMIT_GAP_MS = 2.5 * HOUR;

const list = (v) => (Array.isArray(v) ? v : []);
const amount = (v) => {
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(n) && n > 0 ? n : 0;
};
const record = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : {});
const text = (v) => (typeof v === 'string' ? v : '');

export const knownService = (id) => typeof id === 'string' && Object.hasOwn(displayNames, id);
export const serviceName = (id) => (Object.hasOwn(displayNames, id) ? displayNames[id] : capitalizeId(id));

function capitalizeId(id) {
  const s = String(id ?? '');
  return s ? s[0].toUpperCase() + s.slice(1) : s;
}

// Known services in their usual order, then any other in the order met.
function byServiceOrder(ids) {
  const known = SERVICE_ORDER.filter((id) => ids.includes(id));
  return [...known, ...ids.filter((id) => !SERVICE_ORDER.includes(id))];
}

function readDay(raw) {
  const day = record(raw);
  const services = {};
  for (const [id, v] of Object.entries(record(day.services))) {
    services[id] = { costUsd: amount(v?.costUsd), tokens: amount(v?.tokens) };
  }
  const minutes = {};
  for (const [id, v] of Object.entries(record(day.activityMinutes))) minutes[id] = amount(v);
  return { date: text(day.date), costUsd: amount(day.costUsd), tokens: amount(day.tokens), services, minutes };
}

function readLimit(raw) {
  const w = record(raw);
  const points = list(w.points)
    .map((p) => ({ at: Date.parse(text(p?.at)), percent: Number(p?.usedPercent) }))
    .filter((p) => Number.isFinite(p.at) && Number.isFinite(p.percent))
    .sort((a, b) => a.at - b.at);
  return { service: text(w.service), window: text(w.window), label: text(w.label) || text(w.window), points };
}

// The answer as the view uses it, or null when it is not a history answer at all.
export function readHistory(answer) {
  if (!answer || typeof answer !== 'object') return null;
  if (answer.available === false) {
    return { available: false, message: text(answer.message) };
  }
  const days = list(answer.days).map(readDay);
  const models = list(answer.models)
    .map((m) => ({
      model: text(m?.model),
      service: text(m?.service),
      tokens: days.map((_, i) => amount(list(m?.tokens)[i])),
    }))
    .filter((m) => m.model);
  const limits = list(answer.limits).map(readLimit).filter((w) => w.points.length > 0);
  return { available: true, message: '', today: text(answer.today), days, models, limits };
}

export const sum = (values) => values.reduce((a, b) => a + b, 0);

// Services with any of `key` ("costUsd" or "tokens") in the period, each with its total.
export function servicesOf(days, key) {
  const totals = new Map();
  for (const day of days) {
    for (const [id, v] of Object.entries(day.services)) totals.set(id, (totals.get(id) ?? 0) + v[key]);
  }
  return byServiceOrder([...totals.keys()].filter((id) => totals.get(id) > 0)).map((id) => ({ id, total: totals.get(id) }));
}

// One day's cost as stacked parts, bottom first: each service's share, then whatever the day's total has
// that no service accounts for.
export function costParts(day, services) {
  const parts = services.map(({ id }) => ({ id, value: day.services[id]?.costUsd ?? 0 }));
  const rest = day.costUsd - sum(parts.map((p) => p.value));
  if (rest > 0.005) parts.push({ id: null, value: rest });
  return parts.filter((p) => p.value > 0);
}

// Minutes of activity per service over the period, in the usual order; services never active are left out.
export function activityRows(days) {
  const totals = new Map();
  for (const day of days) {
    for (const [id, m] of Object.entries(day.minutes)) totals.set(id, (totals.get(id) ?? 0) + m);
  }
  return byServiceOrder([...totals.keys()].filter((id) => totals.get(id) > 0)).map((id) => ({
    id,
    total: totals.get(id),
    minutes: days.map((d) => d.minutes[id] ?? 0),
  }));
}

// Intensity steps of a day's minutes: none, up to 30 minutes, up to an hour, up to two hours, more.
export const ACTIVITY_STEPS = [
  { upTo: 0, shade: 0, label: '0m' },
  { upTo: 30, shade: 0.3, label: 'até 30m' },
  { upTo: 60, shade: 0.52, label: 'até 1h' },
  { upTo: 120, shade: 0.76, label: 'até 2h' },
  { upTo: Infinity, shade: 1, label: 'mais' },
];
export const activityStep = (minutes) => ACTIVITY_STEPS.findIndex((s) => minutes <= s.upTo);

// The limit windows grouped by service, in the host's order.
export function limitGroups(limits) {
  const groups = [];
  for (const w of limits) {
    let g = groups.find((x) => x.service === w.service);
    if (!g) groups.push((g = { service: w.service, windows: [] }));
    g.windows.push(w);
  }
  return groups;
}

// The moment the limit charts end at: the newest point of any window, so all of them share one time axis.
export function limitEnd(limits) {
  let end = -Infinity;
  for (const w of limits) end = Math.max(end, w.points[w.points.length - 1].at);
  return end;
}

// A window's points as runs of [x, y] in a width × height box over the last seven days to `end`, 0 % at the
// bottom and 100 % at the top (values outside are held at the edges), `inset` in from every side so a line
// is never cut at the edge; a run breaks where the points are far apart in time.
export function limitRuns(points, end, width, height, inset = 1.5) {
  const start = end - LIMIT_SPAN_MS;
  const x = (t) => inset + ((t - start) / LIMIT_SPAN_MS) * (width - 2 * inset);
  const y = (p) => inset + (1 - Math.min(100, Math.max(0, p)) / 100) * (height - 2 * inset);
  const runs = [];
  let run = null;
  let last = -Infinity;
  for (const p of points) {
    if (p.at < start) continue;
    if (!run || p.at - last > LIMIT_GAP_MS) runs.push((run = []));
    run.push([x(p.at), y(p.percent)]);
    last = p.at;
  }
  return runs;
}

// Whether the answer has nothing at all to draw.
export function isEmptyHistory(h) {
  const nothingDaily = h.days.every((d) => d.costUsd === 0 && d.tokens === 0 && Object.values(d.minutes).every((m) => m === 0));
  const nothingByModel = h.models.every((m) => m.tokens.every((t) => t === 0));
  return nothingDaily && nothingByModel && h.limits.length === 0;
}
