// Snapshot, settings and history records for the page tests, in the host's wire format.
const HOUR = 3_600_000;

export function totals(input = 0, output = 0, cacheRead = 0, cacheWrite = 0, costUsd = 0, cacheSavedUsd = 0) {
  return { inputTokens: input, outputTokens: output, cacheReadTokens: cacheRead, cacheWriteTokens: cacheWrite, costUsd, cacheSavedUsd };
}

const names = { claude: 'Claude', codex: 'ChatGPT', antigravity: 'Antigravity', grok: 'Grok', kimi: 'Kimi' };

export function snap(id, fields = {}) {
  return {
    id,
    name: names[id] ?? id,
    plan: null,
    status: 'ok',
    message: null,
    windows: [
      { id: 'five_hour', label: 'Sessão · 5h', usedPercent: 20.0, resetsAt: new Date(Date.now() + 2 * HOUR).toISOString() },
      { id: 'seven_day', label: 'Semana', usedPercent: 40.0, resetsAt: new Date(Date.now() + 50 * HOUR).toISOString() },
    ],
    tokens: null,
    readingLogs: false,
    activity: null,
    updatedAt: new Date(Date.now() - 60_000).toISOString(),
    ...fields,
  };
}

export function tokens({ priced = true, models = [], daily, cacheSaved = 0 } = {}) {
  return {
    today: totals(1000, 200, 5000, 100, 1.5, 0.4),
    last7Days: totals(7000, 1400, 35000, 700, 10.5, cacheSaved),
    last30Days: totals(30000, 6000, 150000, 3000, 45, 12),
    daily: daily ?? ['2025-06-02', '2025-06-03', '2025-06-04', '2025-06-05', '2025-06-06', '2025-06-07', '2025-06-08'].map((date, i) => ({ date, costUsd: i + 1, tokens: (i + 1) * 1000 })),
    models,
    priced,
    sources: ['Windows'],
  };
}

export function model(name, tokenCount, { minutes = 0, priced = true, cost = 1 } = {}) {
  return { model: name, tokens: totals(tokenCount, 0, 0, 0, cost, 0), priced, minutes };
}

export function settings(fields = {}) {
  return {
    enabled: ['claude', 'codex'],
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
    ...fields,
  };
}

// History answers end at HISTORY_TODAY; each day is known by how many days before it lies (k). Claude
// costs (k % 4) × $0.50 and ChatGPT $0.25 on even k, so 30 days cost $25.25 and 90 days $77.75.
export const HISTORY_TODAY = '2027-01-04';
const DAY = 24 * HOUR;
export const historyDate = (k) => new Date(Date.parse(`${HISTORY_TODAY}T12:00:00Z`) - k * DAY).toISOString().slice(0, 10);

export const HISTORY_MODELS = [
  ['claude-opus-4-5', 'claude', 5000],
  ['gpt-5.1-codex', 'codex', 3000],
  ['claude-sonnet-4-5', 'claude', 2000],
  ['modelo-experimental-de-pesquisa-com-nome-muito-comprido-2027-01', 'kimi', 900],
  ['claude-haiku-4-5', 'claude', 400],
  ['gpt-5-mini', 'codex', 100],
];

// Hourly points over the week to `end`, `fill(h)` percent at h hours before it; hours in `skip` are missing.
function points(fill, { end = `${HISTORY_TODAY}T15:00:00Z`, hours = 168, skip = () => false } = {}) {
  const last = Date.parse(end);
  const out = [];
  for (let h = hours - 1; h >= 0; h--) {
    if (!skip(h)) out.push({ at: new Date(last - h * HOUR).toISOString(), usedPercent: fill(h) });
  }
  return out;
}

export const HISTORY_LIMITS = [
  { service: 'claude', window: 'five_hour', label: 'Sessão (5 h)', points: points((h) => ((168 - h) % 5) * 20) },
  { service: 'claude', window: 'seven_day', label: 'Semana', points: points((h) => (h > 100 ? 95 - (h - 100) / 4 : (100 - h) * 0.6)) },
  { service: 'claude', window: 'seven_day_opus', label: 'Semana · Opus e Sonnet somados em todas as contas', points: points(() => 12, { skip: (h) => h > 30 && h < 60 }) },
  { service: 'codex', window: 'five_hour', label: 'Sessão (5 h)', points: points((h) => (h < 3 ? 93 : 40)) },
  { service: 'codex', window: 'seven_day', label: 'Semana', points: points((h) => 140 - h) },
  { service: 'grok', window: 'month', label: 'Mês', points: points(() => 27, { hours: 1 }) },
];

// `empty`: every figure zero and no limit windows.
export function historyAnswer(count, { empty = false } = {}) {
  const days = [];
  for (let i = 0; i < count; i++) {
    const k = count - 1 - i;
    const claude = empty ? 0 : (k % 4) * 0.5;
    const codex = empty || k % 2 ? 0 : 0.25;
    const claudeTokens = claude * 100_000;
    const codexTokens = codex * 200_000;
    const minutes = empty ? {} : { claude: (k * 37) % 200, codex: k % 5 === 0 ? 0 : 20 + k, antigravity: k % 9 === 0 ? 45 : 0 };
    days.push({
      date: historyDate(k),
      costUsd: claude + codex,
      tokens: claudeTokens + codexTokens,
      services: { claude: { costUsd: claude, tokens: claudeTokens }, codex: { costUsd: codex, tokens: codexTokens } },
      activityMinutes: empty ? { claude: 0, codex: 0 } : minutes,
    });
  }
  const models = HISTORY_MODELS.map(([model, service, size]) => ({
    model,
    service,
    tokens: days.map((_, i) => (empty ? 0 : size * (1 + ((count - 1 - i) % 3)))),
  }));
  return { available: true, message: null, today: HISTORY_TODAY, days, models, limits: empty ? [] : HISTORY_LIMITS };
}
