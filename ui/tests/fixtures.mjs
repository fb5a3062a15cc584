// Snapshot and settings records for the page tests, in the host's wire format.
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
