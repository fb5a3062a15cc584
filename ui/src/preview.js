// Preview mode: the page opened in a plain browser, without a host. Commands are answered from a fixed
// sample of the five services so the views can be designed and reviewed; saved settings filter the sample.

export const previewVersion = typeof __APP_VERSION__ === 'string' ? __APP_VERSION__ : '';

const names = { claude: 'Claude', codex: 'ChatGPT', antigravity: 'Antigravity', grok: 'Grok', kimi: 'Kimi' };
const hints = {
  claude: 'Instale o Claude Code e rode `claude` uma vez para fazer login.',
  codex: 'Instale o Codex CLI e rode `codex login` com a conta do ChatGPT.',
  antigravity: 'Instale o Antigravity CLI (`agy`) e faça login uma vez.',
  grok: 'Instale o Grok CLI e rode `grok login`.',
  kimi: 'Instale o Kimi Code e rode `kimi login`.',
};
const order = Object.keys(names);

const MIN = 60_000;
const HOUR = 60 * MIN;

function iso(ms) {
  return new Date(ms).toISOString();
}

function localDate(daysAgo) {
  const d = new Date();
  d.setHours(12, 0, 0, 0);
  d.setDate(d.getDate() - daysAgo);
  const pad = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

function totals(input, output, cacheRead, cacheWrite, costUsd, cacheSavedUsd) {
  return { inputTokens: input, outputTokens: output, cacheReadTokens: cacheRead, cacheWriteTokens: cacheWrite, costUsd, cacheSavedUsd };
}

// The pace figures the host adds to a window, as of the reading: five-hour and weekly windows with a reset.
function withPace(window, readAt) {
  const words = String(window.label).toLowerCase().split(/[\s·]+/);
  const length =
    window.id === 'five_hour' || (window.id !== 'seven_day' && words.includes('5h'))
      ? 5 * HOUR
      : window.id === 'seven_day' || words.includes('semana')
        ? 7 * 24 * HOUR
        : null;
  const reset = window.resetsAt ? Date.parse(window.resetsAt) : NaN;
  if (!length || !(reset >= readAt)) return { ...window, pace: null };
  const gone = Math.min(length, Math.max(0, length - (reset - readAt)));
  const elapsed = gone / length;
  const used = window.usedPercent;
  const projected = gone > 0 ? used / elapsed : null;
  let exhaustsAt = null;
  if (projected !== null && used > 0 && used < 100 && projected > 100) {
    const when = readAt + (gone * (100 - used)) / used;
    if (when < reset) exhaustsAt = iso(Math.floor(when / 1000) * 1000);
  }
  return { ...window, pace: { elapsed, projected, exhaustsAt } };
}

function sample(now) {
  return sampleWithoutPace(now).map((s) => ({ ...s, windows: s.windows.map((w) => withPace(w, Date.parse(s.updatedAt))) }));
}

function sampleWithoutPace(now) {
  const fresh = iso(now - 95_000);
  const days = [6, 5, 4, 3, 2, 1, 0].map(localDate);
  const claudeCost = [8.12, 14.6, 3.05, 0, 21.9, 17.35, 12.4];
  const claudeTokens = [9.1e6, 16.2e6, 3.4e6, 0, 24.8e6, 19.7e6, 13.9e6];
  const codexTokens = [2.1e6, 0.9e6, 3.8e6, 4.4e6, 1.2e6, 0, 2.6e6];
  const minutes = (list) => list.map((m, i) => ({ date: days[i], minutes: m }));
  return [
    {
      id: 'claude', name: 'Claude', plan: 'Max 5x', status: 'ok', message: null,
      windows: [
        { id: 'seven_day', label: 'Semana', usedPercent: 64.0, resetsAt: iso(now + 3 * 24 * HOUR + 5 * HOUR) },
        { id: 'five_hour', label: 'Sessão · 5h', usedPercent: 42.0, resetsAt: iso(now + 2 * HOUR + 13 * MIN) },
        { id: 'seven_day_opus', label: 'Semana · Opus', usedPercent: 23.0, resetsAt: null },
        { id: 'seven_day_sonnet', label: 'Semana · Sonnet', usedPercent: 8.0, resetsAt: null },
      ],
      tokens: {
        today: totals(412_000, 96_500, 12_900_000, 492_000, 12.4, 31.7),
        last7Days: totals(2_950_000, 702_000, 80_100_000, 3_350_000, 77.42, 188.3),
        last30Days: totals(11_800_000, 2_900_000, 318_000_000, 12_400_000, 301.88, 742.1),
        daily: days.map((date, i) => ({ date, costUsd: claudeCost[i], tokens: claudeTokens[i] })),
        models: [
          { model: 'claude-opus-4-5', tokens: totals(1_900_000, 480_000, 61_000_000, 2_500_000, 64.1, 160.2), priced: true, minutes: 486 },
          { model: 'claude-sonnet-4-5', tokens: totals(880_000, 190_000, 17_200_000, 760_000, 12.2, 26.4), priced: true, minutes: 212 },
          { model: 'claude-haiku-4-5', tokens: totals(170_000, 32_000, 1_900_000, 90_000, 1.12, 1.7), priced: true, minutes: 38 },
        ],
        priced: true,
        sources: ['WSL: Ubuntu'],
      },
      readingLogs: false,
      activity: { todayMinutes: 134, weekMinutes: 812, daily: minutes([95, 160, 40, 0, 210, 173, 134]) },
      updatedAt: fresh,
    },
    {
      id: 'codex', name: 'ChatGPT', plan: 'Plus', status: 'ok', message: null,
      windows: [
        { id: 'five_hour', label: 'Sessão · 5h', usedPercent: 18.0, resetsAt: iso(now + 4 * HOUR + 2 * MIN) },
        { id: 'seven_day', label: 'Semana', usedPercent: 91.0, resetsAt: iso(now + 26 * HOUR) },
      ],
      tokens: {
        today: totals(1_700_000, 58_000, 840_000, 0, 0, 0),
        last7Days: totals(9_800_000, 410_000, 4_800_000, 0, 0, 0),
        last30Days: totals(38_500_000, 1_520_000, 19_900_000, 0, 0, 0),
        daily: days.map((date, i) => ({ date, costUsd: 0, tokens: codexTokens[i] })),
        models: [
          { model: 'gpt-5.1-codex', tokens: totals(7_900_000, 330_000, 4_100_000, 0, 0, 0), priced: false, minutes: 301 },
          { model: 'gpt-5-mini', tokens: totals(1_900_000, 80_000, 700_000, 0, 0, 0), priced: false, minutes: 64 },
        ],
        priced: false,
        sources: ['Windows'],
      },
      readingLogs: false,
      activity: { todayMinutes: 48, weekMinutes: 365, daily: minutes([60, 22, 80, 91, 30, 0, 48]) },
      updatedAt: fresh,
    },
    {
      id: 'antigravity', name: 'Antigravity', plan: null, status: 'ok', message: null,
      windows: [
        { id: 'five_hour', label: 'Gemini · 5h', usedPercent: 35.0, resetsAt: iso(now + 3 * HOUR + 40 * MIN) },
        { id: 'seven_day', label: 'Gemini · semana', usedPercent: 12.0, resetsAt: iso(now + 4 * 24 * HOUR + 7 * HOUR) },
        { id: 'gemini-flash', label: 'Flash · 5h', usedPercent: 4.0, resetsAt: iso(now + 1 * HOUR + 5 * MIN) },
      ],
      tokens: null,
      readingLogs: false,
      activity: { todayMinutes: 22, weekMinutes: 97, daily: minutes([0, 30, 0, 15, 0, 30, 22]) },
      updatedAt: fresh,
    },
    {
      id: 'grok', name: 'Grok', plan: 'SuperGrok', status: 'stale',
      message: 'Não foi possível falar com o serviço agora. Tentaremos de novo em breve.',
      windows: [
        { id: 'month', label: 'Mês', usedPercent: 27.0, resetsAt: iso(now + 12 * 24 * HOUR) },
        { id: 'credits', label: 'Créditos', usedPercent: 54.0, resetsAt: null },
      ],
      tokens: null,
      readingLogs: false,
      activity: { todayMinutes: 0, weekMinutes: 41, daily: minutes([0, 0, 41, 0, 0, 0, 0]) },
      updatedAt: iso(now - 25 * MIN),
    },
    {
      id: 'kimi', name: 'Kimi', plan: null, status: 'ok', message: null,
      windows: [
        { id: 'five_hour', label: 'Sessão · 5h', usedPercent: 6.0, resetsAt: iso(now + 47 * MIN) },
        { id: 'seven_day', label: 'Semana', usedPercent: 31.0, resetsAt: iso(now + 5 * 24 * HOUR + 2 * HOUR) },
      ],
      tokens: null,
      readingLogs: false,
      activity: { todayMinutes: 15, weekMinutes: 58, daily: minutes([0, 0, 12, 20, 11, 0, 15]) },
      updatedAt: fresh,
    },
  ];
}

// A sample history of the last 90 days (the 30-day answer is its end), the same on every call: numbers
// come from a fixed sequence, quieter at weekends, so the history view can be reviewed without a host.
function sequence(seed) {
  let x = seed >>> 0;
  return () => {
    x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
    return x / 4294967296;
  };
}

const HISTORY_MODELS = [
  ['claude-opus-4-5', 'claude', 0.55],
  ['claude-sonnet-4-5', 'claude', 0.3],
  ['gpt-5.1-codex', 'codex', 0.7],
  ['claude-haiku-4-5', 'claude', 0.15],
  ['gpt-5-mini', 'codex', 0.3],
];

// Hourly fill of the sample's limit windows over the last week, ending at the snapshot's figures: a
// five-hour window fills while someone works and empties five hours on; a weekly one climbs from its reset.
function limitSeries(now, kind, endPercent, seed, resetAt) {
  const next = sequence(seed);
  const hourNow = Math.floor(now / HOUR) * HOUR;
  const hours = Array.from({ length: 168 }, (_, i) => hourNow - (167 - i) * HOUR);
  const working = hours.map((t) => {
    const h = new Date(t).getHours();
    return h >= 9 && h < 23 ? 0.4 + next() : 0;
  });
  let values;
  if (kind === 'steady') {
    const total = working.reduce((a, b) => a + b, 0) || 1;
    let acc = 0;
    values = working.map((w) => {
      acc += w;
      return endPercent * (0.7 + (0.3 * acc) / total);
    });
  } else if (kind === 'week') {
    const before = working.slice(0, resetAt).reduce((a, b) => a + b, 0);
    const after = working.slice(resetAt).reduce((a, b) => a + b, 0) || 1;
    let acc = 0;
    values = working.map((w, i) => {
      if (i === resetAt) acc = 0;
      acc += w;
      return i < resetAt ? 55 + (acc / before) * 38 : (acc / after) * endPercent;
    });
  } else {
    let acc = 0;
    let left = 0;
    values = working.map((w) => {
      if (left === 0 && w > 0) {
        acc = 0;
        left = 5;
      }
      if (left > 0) {
        acc += w * 9;
        left -= 1;
        return Math.min(100, acc);
      }
      return 0;
    });
    values[values.length - 1] = endPercent;
  }
  return hours.map((t, i) => ({ at: iso(t), usedPercent: Math.round(values[i] * 10) / 10 }));
}

function sampleHistory(now, count) {
  const next = sequence(20270104);
  const all = [];
  for (let ago = 89; ago >= 0; ago--) {
    const date = localDate(ago);
    const day = new Date(now - ago * 24 * HOUR).getDay();
    const quiet = day === 0 || day === 6 ? 0.25 : 1;
    const busy = (next() < 0.12 && ago > 0 ? 0 : 0.4 + next()) * quiet;
    const claudeCost = Math.round(busy * 22 * 100) / 100;
    const claudeTokens = Math.round(claudeCost * 1.1e6);
    const codexTokens = Math.round((next() < 0.2 ? 0 : 0.3 + next()) * quiet * 3.5e6);
    const minutes = {
      claude: Math.round(busy * 190),
      codex: Math.round((codexTokens / 3.5e6) * 95),
      antigravity: next() < 0.6 ? 0 : Math.round(next() * 45 * quiet),
      grok: next() < 0.85 ? 0 : Math.round(10 + next() * 40),
      kimi: next() < 0.7 ? 0 : Math.round(next() * 30),
    };
    const split = HISTORY_MODELS.map(([, service, share]) => (service === 'claude' ? claudeTokens : codexTokens) * share * (0.7 + next() * 0.6));
    all.push({
      day: {
        date,
        costUsd: claudeCost,
        tokens: claudeTokens + codexTokens,
        services: { claude: { costUsd: claudeCost, tokens: claudeTokens }, codex: { costUsd: 0, tokens: codexTokens } },
        activityMinutes: minutes,
      },
      split,
    });
  }
  const shown = all.slice(-count);
  const live = previewSnapshots();
  const limits = [];
  live.forEach((snapshot, s) => {
    snapshot.windows.slice(0, 3).forEach((w, k) => {
      const kind = w.id === 'five_hour' || /5h/.test(w.label) ? 'session' : /semana/i.test(w.label) ? 'week' : 'steady';
      // The weekly windows of one service start their week together.
      const resetAt = 30 + ((s * 41) % 110);
      limits.push({ service: snapshot.id, window: w.id, label: w.label, points: limitSeries(now, kind, w.usedPercent, 17 + s * 7 + k, resetAt) });
    });
  });
  return {
    available: true,
    message: null,
    today: localDate(0),
    days: shown.map((e) => e.day),
    models: HISTORY_MODELS.map(([model, service], m) => ({ model, service, tokens: shown.map((e) => Math.round(e.split[m])) }))
      .sort((a, b) => b.tokens.reduce((x, y) => x + y, 0) - a.tokens.reduce((x, y) => x + y, 0))
      .slice(0, 6),
    limits: limits.slice(0, 16),
  };
}

// The settings record the page holds until the host's answers.
export const defaultSettings = Object.freeze({
  enabled: [],
  sources: {},
  favorites: [],
  widget: true,
  widgetMotion: true,
  rotateSecs: 8,
  trayPinned: true,
  alert: true,
  autostart: false,
  theme: 'system',
  notify: true,
});

export function previewSettings() {
  return { ...defaultSettings, enabled: [...order], sources: {}, favorites: ['claude', 'codex'] };
}

let saved = previewSettings();
const startedAt = Date.now();

// The sample as of page load, limited to the enabled services.
export function previewSnapshots(enabled = saved.enabled) {
  const on = new Set(enabled);
  return sample(startedAt).filter((s) => on.has(s.id));
}

const clone = (v) => JSON.parse(JSON.stringify(v));

export function previewInvoke(command, args = {}) {
  switch (command) {
    case 'get_snapshots':
    case 'refresh':
      return Promise.resolve(previewSnapshots());
    case 'get_settings':
      return Promise.resolve(clone(saved));
    case 'save_settings':
      saved = clone(args.settings);
      return Promise.resolve(clone(saved));
    case 'detect_sources':
      return Promise.resolve(
        order.map((id) => ({
          id,
          name: names[id],
          hint: hints[id],
          candidates: [{ label: 'WSL: Ubuntu', path: `\\\\wsl.localhost\\Ubuntu\\root\\.${id}`, found: true }],
        })),
      );
    case 'update_status':
      return Promise.resolve({
        current: previewVersion,
        available: null,
        logFile: 'C:\\Users\\ana\\AppData\\Local\\Meterly\\meterly.log',
      });
    case 'get_history':
      return Promise.resolve(sampleHistory(startedAt, args.days === 90 ? 90 : 30));
    case 'check_update':
      return Promise.resolve(null);
    case 'install_update':
      return Promise.reject('Não há atualização na prévia.');
    default:
      return Promise.resolve(null);
  }
}
