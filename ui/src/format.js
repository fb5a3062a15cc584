// Text helpers shared by every view. Numbers follow pt-BR, money is shown in en-US dollars.

const compact = new Intl.NumberFormat('pt-BR', { notation: 'compact', maximumFractionDigits: 1 });
const usd = new Intl.NumberFormat('en-US', { style: 'currency', currency: 'USD', maximumFractionDigits: 2 });

export function formatCompact(n) {
  return compact.format(Number(n) || 0);
}

export function formatUsd(amount) {
  return usd.format(Number(amount) || 0);
}

export function capitalize(text) {
  const s = String(text ?? '');
  if (!s) return s;
  const first = String.fromCodePoint(s.codePointAt(0));
  return first.toUpperCase() + s.slice(first.length);
}

export function totalTokens(t) {
  if (!t) return 0;
  return (t.inputTokens || 0) + (t.outputTokens || 0) + (t.cacheReadTokens || 0) + (t.cacheWriteTokens || 0);
}

const claudeModel = /^claude-(?:(\d+(?:-\d+)?)-)?([a-z]+)(?:-(\d+(?:-\d+)?))?$/;
const gptModel = /^gpt-([\d.]+)(?:-(.+))?$/;

export function prettyModelName(id) {
  const model = String(id ?? '');
  let m = claudeModel.exec(model);
  if (m) {
    const version = m[3] ?? m[1];
    const family = capitalize(m[2]);
    return version ? `${family} ${version.replace('-', '.')}` : family;
  }
  m = gptModel.exec(model);
  if (m) {
    const variant = m[2] ? ' ' + m[2].split('-').map(capitalize).join(' ') : '';
    return `GPT-${m[1]}${variant}`;
  }
  return capitalize(model);
}

function timeOf(value) {
  if (value === null || value === undefined || value === '') return NaN;
  if (typeof value === 'number') return value;
  if (value instanceof Date) return value.getTime();
  return Date.parse(value);
}

// Countdown to a reset: "2d 5h", "3h 7m", "12m", "agora"; null when the time is absent or unreadable.
export function formatResetIn(time, now) {
  const t = timeOf(time);
  if (!Number.isFinite(t)) return null;
  const d = t - now;
  if (d <= 0) return 'agora';
  const m = Math.round(d / 60000);
  const days = Math.floor(m / 1440);
  const hours = Math.floor((m % 1440) / 60);
  const minutes = m % 60;
  if (days > 0) return `${days}d ${hours}h`;
  if (hours > 0) return `${hours}h ${minutes}m`;
  return `${minutes}m`;
}

// Elapsed time since a moment: "agora", "há 42s", "há 5 min", "há 2 h"; empty when the time is unreadable.
export function formatAgo(time, now) {
  const t = timeOf(time);
  if (!Number.isFinite(t)) return '';
  const s = Math.max(0, Math.round((now - t) / 1000));
  if (s < 10) return 'agora';
  if (s < 60) return `há ${s}s`;
  const m = Math.round(s / 60);
  if (m < 60) return `há ${m} min`;
  return `há ${Math.round(m / 60)} h`;
}

export function formatMinutes(x) {
  const total = Number(x) || 0;
  const h = Math.floor(total / 60);
  const r = Math.round(total % 60);
  if (h === 0) return `${r}m`;
  if (r !== 0) return `${h}h ${r}m`;
  return `${h}h`;
}

// The pace of a window, from the figures the host took when it read the use (`pace`: share of the window
// gone by, projection, when the rate so far reaches 100 %) and the page's clock: `state` is "no ritmo"
// within 5 points of the share gone by, else "12% acima do ritmo" or "8% abaixo do ritmo", or "limite
// atingido" from 100 %; `exhaustion` is "esgota em ~2h 10m" ("esgota agora" under a minute) when the limit
// comes before the reset. Null without figures, without a reset time or once the reset has passed.
export function paceParts(window, now) {
  const pace = window?.pace;
  if (!pace || typeof pace !== 'object' || !Number.isFinite(pace.elapsed)) return null;
  const reset = timeOf(window.resetsAt);
  const used = window.usedPercent;
  if (!Number.isFinite(reset) || reset < now || !Number.isFinite(used)) return null;
  if (used >= 100) return { state: 'limite atingido', exhaustion: null };
  const ahead = used - pace.elapsed * 100;
  const state = Math.abs(ahead) <= 5 ? 'no ritmo' : `${Math.round(Math.abs(ahead))}% ${ahead > 0 ? 'acima' : 'abaixo'} do ritmo`;
  const out = timeOf(pace.exhaustsAt);
  let exhaustion = null;
  if (Number.isFinite(out)) exhaustion = out - now < 60_000 ? 'esgota agora' : `esgota em ~${formatResetIn(out, now)}`;
  return { state, exhaustion };
}

// The same as one line, as `meterly status` writes it under the window: "12% acima do ritmo · esgota em ~2h 10m".
export function formatPace(window, now) {
  const parts = paceParts(window, now);
  if (!parts) return null;
  return parts.exhaustion ? `${parts.state} · ${parts.exhaustion}` : parts.state;
}

// A yyyy-mm-dd day as a local date at noon (far from any daylight-saving edge); null when unreadable.
function localDay(date) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(date ?? ''));
  return m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12) : null;
}

const shortMonth = new Intl.DateTimeFormat('pt-BR', { month: 'short' });
const shortWeekday = new Intl.DateTimeFormat('pt-BR', { weekday: 'short' });
const withoutDot = (text) => text.replace('.', '');

// A day for chart ticks: "6 dez"; empty when the date is unreadable.
export function formatDay(date) {
  const d = localDay(date);
  return d ? `${d.getDate()} ${withoutDot(shortMonth.format(d))}` : '';
}

// A day with its weekday, for readouts and labels: "sáb, 6 dez".
export function formatWeekdayDay(date) {
  const d = localDay(date);
  return d ? `${withoutDot(shortWeekday.format(d))}, ${formatDay(date)}` : '';
}
