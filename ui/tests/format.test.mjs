// The formatting helpers, run inside Chromium (its own locale data decides the pt-BR and en-US texts).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';

const env = useBrowser();

async function openPage() {
  const page = await env.browser.context.newPage();
  await page.goto(env.server.url);
  return page;
}

const NOW = Date.UTC(2025, 5, 1, 12, 0, 0);
const at = (ms) => new Date(NOW + ms).toISOString();
const MIN = 60_000;
const HOUR = 60 * MIN;
const paced = (usedPercent, resetIn, elapsed, projected, exhaustsIn = null) => ({
  id: 'five_hour',
  label: 'Sessão · 5h',
  usedPercent,
  resetsAt: at(resetIn),
  pace: { elapsed, projected, exhaustsAt: exhaustsIn === null ? null : at(exhaustsIn) },
});

// [helper, arguments, expected]; arguments go through JSON, so times are passed as text or numbers.
const cases = [
  ['formatCompact', [950], '950'],
  ['formatCompact', [1234], '1,2 mil'],
  ['formatCompact', [2_500_000], '2,5 mi'],
  ['formatCompact', [3_040_000_000], '3 bi'],
  ['formatCompact', [0], '0'],
  ['formatUsd', [12.4], '$12.40'],
  ['formatUsd', [1234.5], '$1,234.50'],
  ['formatUsd', [0.004], '$0.00'],
  ['formatUsd', [0], '$0.00'],
  ['capitalize', ['opus'], 'Opus'],
  ['capitalize', ['o3-mini'], 'O3-mini'],
  ['capitalize', [''], ''],
  ['capitalize', ['éclair'], 'Éclair'],
  ['totalTokens', [{ inputTokens: 1, outputTokens: 20, cacheReadTokens: 300, cacheWriteTokens: 4000, costUsd: 9 }], 4321],
  ['prettyModelName', ['claude-opus-4-5'], 'Opus 4.5'],
  ['prettyModelName', ['claude-3-7-sonnet'], 'Sonnet 3.7'],
  ['prettyModelName', ['claude-sonnet-4'], 'Sonnet 4'],
  ['prettyModelName', ['claude-haiku'], 'Haiku'],
  ['prettyModelName', ['claude-opus-4-5-20251101'], 'Claude-opus-4-5-20251101'],
  ['prettyModelName', ['gpt-6-luna'], 'GPT-6 Luna'],
  ['prettyModelName', ['gpt-5.6-sol'], 'GPT-5.6 Sol'],
  ['prettyModelName', ['gpt-5.1-codex-max'], 'GPT-5.1 Codex Max'],
  ['prettyModelName', ['gpt-5'], 'GPT-5'],
  ['prettyModelName', ['o3'], 'O3'],
  ['formatResetIn', [at(-1000), NOW], 'agora'],
  ['formatResetIn', [at(0), NOW], 'agora'],
  ['formatResetIn', [at(20_000), NOW], '0m'],
  ['formatResetIn', [at(30_000), NOW], '1m'],
  ['formatResetIn', [at(90_000), NOW], '2m'],
  ['formatResetIn', [at(3 * 3_600_000 + 7 * 60_000), NOW], '3h 7m'],
  ['formatResetIn', [at(25 * 3_600_000), NOW], '1d 1h'],
  ['formatResetIn', [at(2 * 86_400_000 + 5 * 3_600_000 + 20_000), NOW], '2d 5h'],
  ['formatResetIn', [null, NOW], null],
  ['formatResetIn', ['amanhã', NOW], null],
  ['formatAgo', [at(-9_000), NOW], 'agora'],
  ['formatAgo', [at(5_000), NOW], 'agora'],
  ['formatAgo', [at(-42_000), NOW], 'há 42s'],
  ['formatAgo', [at(-59_000), NOW], 'há 59s'],
  ['formatAgo', [at(-90_000), NOW], 'há 2 min'],
  ['formatAgo', [at(-3_570_000), NOW], 'há 1 h'],
  ['formatAgo', [at(-2 * 3_600_000), NOW], 'há 2 h'],
  ['formatMinutes', [60], '1h'],
  ['formatMinutes', [0], '0m'],
  ['formatMinutes', [61], '1h 1m'],
  ['formatMinutes', [45], '45m'],
  ['formatMinutes', [135], '2h 15m'],
  // The pace line: [usedPercent, reset from NOW, figures of the reading] as the host sends them.
  ['formatPace', [paced(45, 150 * MIN, 0.5, 90), NOW], 'no ritmo'],
  ['formatPace', [paced(55, 150 * MIN, 0.5, 110, 122 * MIN + 43_000), NOW], 'no ritmo · esgota em ~2h 3m'],
  ['formatPace', [paced(62, 84 * HOUR, 0.5, 124, 51 * HOUR + 29 * MIN + 1000), NOW], '12% acima do ritmo · esgota em ~2d 3h'],
  ['formatPace', [paced(30, 84 * HOUR, 0.5, 60), NOW], '20% abaixo do ritmo'],
  ['formatPace', [paced(17.6, 151.2 * HOUR, 0.1, 176, 78 * HOUR + 39 * MIN + 16_000), NOW], '8% acima do ritmo · esgota em ~3d 6h'],
  ['formatPace', [paced(0, 5 * HOUR, 0, null), NOW], 'no ritmo'],
  ['formatPace', [paced(12, 6 * HOUR, 0, null), NOW], '12% acima do ritmo'],
  ['formatPace', [paced(80, 0, 1, 80), NOW], '20% abaixo do ritmo'],
  ['formatPace', [paced(100, 150 * MIN, 0.5, 200), NOW], 'limite atingido'],
  ['formatPace', [paced(130, 84 * HOUR, 0.5, 260), NOW], 'limite atingido'],
  ['formatPace', [paced(60, 140 * MIN, 0.5, 120, 30_000), NOW], '10% acima do ritmo · esgota agora'],
  ['formatPace', [paced(60, 60 * MIN, 0.5, 120, -30 * MIN), NOW], '10% acima do ritmo · esgota agora'],
  ['formatPace', [paced(60, -1000, 0.5, 120, -31 * MIN), NOW], null],
  ['formatPace', [{ ...paced(40, HOUR, 0.8, 50), resetsAt: null }, NOW], null],
  ['formatPace', [{ ...paced(40, HOUR, 0.8, 50), usedPercent: null }, NOW], null],
  ['formatPace', [{ ...paced(40, HOUR, 0.8, 50), pace: null }, NOW], null],
  ['formatPace', [{ id: 'month', label: 'Mês', usedPercent: 27, resetsAt: at(12 * 24 * HOUR) }, NOW], null],
];

test('formatting helpers give the texts of their tables', async () => {
  const page = await openPage();
  const results = await page.evaluate(async (list) => {
    const f = await import('/src/format.js');
    return list.map(([name, args]) => f[name](...args));
  }, cases);
  const norm = (v) => (typeof v === 'string' ? v.replace(/\u00a0/g, ' ') : v);
  const wrong = cases
    .map(([name, args, expected], i) => ({ call: `${name}(${JSON.stringify(args)})`, expected, got: norm(results[i]) }))
    .filter((r) => r.got !== r.expected);
  assert.deepEqual(wrong, []);
});

test('preferences fall back to nothing when storage throws', async () => {
  const page = await openPage();
  const result = await page.evaluate(async () => {
    const s = await import('/src/storage.js');
    const real = Object.getOwnPropertyDescriptor(window, 'localStorage');
    Object.defineProperty(window, 'localStorage', { configurable: true, get() { throw new Error('denied'); } });
    try {
      s.writePref('meterly.mix', 'modelo');
      return s.readPref('meterly.mix');
    } finally {
      Object.defineProperty(window, 'localStorage', real);
    }
  });
  assert.equal(result, null);
});
