// Dashboard cases that matter: gauges, rows, statuses, estimated values, models and the activity block.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { emit, openWithHost, useBrowser, waitFor } from './harness.mjs';
import { model, settings, snap, tokens, totals } from './fixtures.mjs';

const env = useBrowser();

// Reduced motion: numbers and regions reach their final state at once.
async function show(snapshots, { storage, enabled } = {}) {
  const { page, errors } = await openWithHost(
    env.browser.context,
    env.server.url,
    { get_snapshots: snapshots, get_settings: settings({ enabled: enabled ?? snapshots.map((s) => s.id) }) },
    { reducedMotion: 'reduce', storage },
  );
  await waitFor(async () => (await page.locator('.card').count()) === snapshots.length, { message: 'cards' });
  return { page, errors };
}

const win = (id, label, usedPercent, resetsAt = null) => ({ id, label, usedPercent, resetsAt });

test('main gauges: five_hour before seven_day whatever the order, one full-width gauge when alone', async () => {
  const { page } = await show([
    snap('claude', { windows: [win('seven_day', 'Semana', 40), win('seven_day_opus', 'Semana · Opus', 12), win('five_hour', 'Sessão · 5h', 20)] }),
    snap('codex', { windows: [win('seven_day', 'Semana', 55)] }),
  ]);
  const labels = await page.$$eval('[data-provider="claude"] .gauge > .label', (els) => els.map((e) => e.textContent));
  assert.deepEqual(labels, ['Sessão · 5h', 'Semana']);
  assert.equal(await page.locator('[data-provider="claude"] .gauges.two').count(), 1);
  assert.equal(await page.locator('[data-provider="codex"] .gauge').count(), 1);
  const widths = await page.$eval('[data-provider="codex"]', (card) => [card.querySelector('.gauge').getBoundingClientRect().width, card.querySelector('.gauges').getBoundingClientRect().width]);
  assert.equal(widths[0], widths[1]);
  // Other windows become rows without the weekly prefix and without a reset time.
  assert.deepEqual(await page.$$eval('[data-provider="claude"] .window-row-label', (els) => els.map((e) => e.textContent)), ['Opus']);
  assert.equal(await page.locator('[data-provider="claude"] .window-row .gauge-reset').count(), 0);
});

test('percentages: hot from 90, rounding, values above 100 and meters', async () => {
  const cases = [
    // [usedPercent, shown number, hot, meter value]
    [90, '90', true, '90'],
    [89.6, '90', false, '90'],
    [130, '130', true, '100'],
    [-5, '-5', false, '0'],
    [0, '0', false, '0'],
  ];
  const { page } = await show(cases.map(([p], i) => snap(['claude', 'codex', 'antigravity', 'grok', 'kimi'][i], { windows: [win('five_hour', 'Sessão · 5h', p)] })));
  const got = await page.$$eval('.card', (cards) =>
    cards.map((c) => {
      const number = c.querySelector('.gauge-number');
      const meter = c.querySelector('[role="progressbar"]');
      return [number.textContent, c.querySelector('.gauge').classList.contains('hot'), meter.getAttribute('aria-valuenow'), getComputedStyle(number).color, meter.getAttribute('aria-label')];
    }),
  );
  const hotColour = await page.evaluate(() => {
    const probe = document.createElement('span');
    probe.style.color = 'var(--hot)';
    document.body.append(probe);
    const c = getComputedStyle(probe).color;
    probe.remove();
    return c;
  });
  cases.forEach(([p, text, hot, meter], i) => {
    assert.deepEqual(got[i].slice(0, 3), [text, hot, meter], `usedPercent ${p}`);
    assert.equal(got[i][3] === hotColour, hot, `colour of ${p}`);
    assert.equal(got[i][4], 'Sessão · 5h');
  });
});

test('reset line: "agora" for a past time, none without a time', async () => {
  const { page } = await show([
    snap('claude', { windows: [win('five_hour', 'Sessão · 5h', 10, new Date(Date.now() - 60_000).toISOString()), win('seven_day', 'Semana', 10, null)] }),
  ]);
  assert.deepEqual(await page.$$eval('.gauge-reset', (els) => els.map((e) => e.textContent)), ['reseta em agora']);
});

test('status texts, messages and the reading notice', async () => {
  const { page } = await show([
    snap('claude', { status: 'stale', message: 'Sem resposta do serviço.', updatedAt: new Date(Date.now() - 5 * 60_000).toISOString() }),
    snap('codex', { status: 'error', message: 'Login expirado.', windows: [] }),
    snap('grok', { status: 'unconfigured', message: 'Instale o Grok CLI.', windows: [] }),
    snap('kimi', { readingLogs: true, tokens: null }),
  ]);
  const read = (id) =>
    page.$eval(`[data-provider="${id}"]`, (c) => ({
      status: c.querySelector('.card-status')?.textContent ?? null,
      message: c.querySelector('.card-message')?.className ?? null,
      reading: c.querySelector('.reading-notice')?.textContent ?? null,
    }));
  assert.deepEqual(await read('claude'), { status: 'de há 5 min', message: 'card-message stale', reading: null });
  assert.deepEqual(await read('codex'), { status: 'erro', message: 'card-message error', reading: null });
  assert.deepEqual(await read('grok'), { status: 'sem login', message: 'card-message unconfigured', reading: null });
  assert.deepEqual(await read('kimi'), { status: null, message: null, reading: 'Lendo o histórico de uso… a primeira leitura pode levar alguns minutos.' });
  assert.equal(await page.$eval('[data-provider="claude"] .gauges', (e) => getComputedStyle(e).opacity), '0.6');
  assert.equal(await page.$eval('[data-provider="codex"] .card-message', (e) => getComputedStyle(e).borderTopStyle), 'solid');
  assert.equal(await page.$eval('[data-provider="claude"] .card-message', (e) => getComputedStyle(e).borderTopStyle), 'none');
});

test('estimated values: priced and unpriced texts, chart captions, weekdays and the all-zero series', async () => {
  const zeros = ['2025-06-02', '2025-06-03', '2025-06-04', '2025-06-05', '2025-06-06', '2025-06-07', '2025-06-08'].map((date) => ({ date, costUsd: 0, tokens: 0 }));
  const { page } = await show([snap('claude', { tokens: tokens() }), snap('codex', { tokens: tokens({ priced: false, daily: zeros }) })]);
  const claude = page.locator('[data-provider="claude"]');
  assert.deepEqual(await claude.locator('.period-big').allTextContents(), ['$1.50', '$10.50', '$45.00']);
  assert.equal(await claude.locator('.daily-caption .label').textContent(), 'Custo por dia');
  assert.equal((await claude.locator('.daily-readout').textContent()).replace(/\s+/g, ' '), 'hoje $7.00');
  // 2 June 2025 is a Monday.
  assert.deepEqual(await claude.locator('.daily-tick').allTextContents(), ['seg', 'ter', 'qua', 'qui', 'sex', 'sáb', 'dom']);
  assert.equal(await claude.locator('.daily-col').first().getAttribute('aria-label'), 'seg: $1.00');

  await claude.locator('.daily-col').nth(2).hover();
  assert.equal((await claude.locator('.daily-readout').textContent()).replace(/\s+/g, ' '), 'qua $3.00');
  await claude.locator('.daily-col').nth(6).hover();
  assert.equal((await claude.locator('.daily-readout').textContent()).replace(/\s+/g, ' '), 'hoje $7.00');
  await page.mouse.move(5, 5);
  assert.equal((await claude.locator('.daily-readout').textContent()).replace(/\s+/g, ' '), 'hoje $7.00');

  const codex = page.locator('[data-provider="codex"]');
  assert.equal(await codex.locator('.daily-caption .label').textContent(), 'Tokens por dia');
  assert.deepEqual((await codex.locator('.period-small').allTextContents()), ['tokens', 'tokens', 'tokens']);
  assert.deepEqual(await codex.locator('.daily-bar').evaluateAll((bars) => bars.map((b) => b.style.transform)), Array(7).fill('scaleY(0.03)'));

  // Closing the section shows today's figure and is remembered per service.
  const toggle = codex.locator('.toggle-row');
  assert.equal(await toggle.getAttribute('aria-controls'), 'costs-codex');
  await toggle.click();
  assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
  assert.equal((await codex.locator('.costs-today').textContent()).replace(/\s/g, ' '), 'Hoje 6,3 mil tokens');
  assert.equal(await page.evaluate(() => localStorage.getItem('meterly.costs.codex')), '0');
  await waitFor(async () => (await page.locator('#costs-codex').count()) === 0, { message: 'region closed' });
});

test('open states come from storage when a card is created', async () => {
  const claude = snap('claude', { tokens: tokens({ models: [model('claude-opus-4-5', 10)] }) });
  const { page } = await show([claude], { storage: { 'meterly.costs.claude': '0', 'meterly.models.claude': '1' } });
  assert.equal(await page.locator('#costs-claude').count(), 0);
  assert.equal(await page.locator('#models-claude').count(), 1);
  const { page: fresh } = await show([claude], { storage: {} });
  assert.equal(await fresh.locator('#costs-claude').count(), 1);
  assert.equal(await fresh.locator('#models-claude').count(), 0);
});

test('models: shares, shades, the lead text and the cache note', async () => {
  const cases = [
    // [models, cache saved in 7 days, share texts, bar widths, cache note]
    [[model('claude-opus-4-5', 996), model('claude-haiku-4-5', 4)], 1.25, ['100%', '<1%'], ['99.6%', '2%'], 'Cache poupou $1.25 em 7 dias'],
    [[model('claude-opus-4-5', 0), model('claude-sonnet-4', 0)], 0.005, ['<1%', '<1%'], ['2%', '2%'], null],
    [[model('gpt-5.1-codex', 300, { priced: false }), model('gpt-5', 700, { priced: false })], 0.006, ['30%', '70%'], ['30%', '70%'], 'Cache poupou $0.01 em 7 dias'],
  ];
  const ids = ['claude', 'codex', 'kimi'];
  const { page } = await show(cases.map(([models, saved], i) => snap(ids[i], { tokens: tokens({ models, cacheSaved: saved }) })), {
    storage: Object.fromEntries(ids.map((id) => [`meterly.models.${id}`, '1'])),
  });
  for (const [i, [, , shares, widths, note]] of cases.entries()) {
    const card = page.locator(`[data-provider="${ids[i]}"]`);
    assert.deepEqual(await card.locator('.model-share').allTextContents(), shares);
    assert.deepEqual(await card.locator('.model-track > span').evaluateAll((els) => els.map((e) => e.style.width)), widths);
    const text = (await card.locator('.cache-note').count()) ? (await card.locator('.cache-note').textContent()).trim() : null;
    assert.equal(text, note);
  }
  const claude = page.locator('[data-provider="claude"]');
  assert.equal(await claude.locator('.models-lead').textContent(), 'Opus 4.5 100%');
  assert.equal(await claude.locator('.model-name').first().getAttribute('title'), 'claude-opus-4-5');
  assert.equal(await claude.locator('.model-value').first().textContent(), '$1.00');
  assert.equal(await page.locator('[data-provider="kimi"] .model-value').first().textContent(), '300 tokens');
  assert.equal(await page.locator('[data-provider="kimi"] .model-detail').first().textContent(), '300 entrada · 0 saída · 0 cache');
});

test('activity block: by service, by model with "Outros" past seven entries, and the stored choice', async () => {
  const minutesOf = (list) => list.map((m) => model(m[0], 100, { minutes: m[1] }));
  const claudeModels = minutesOf([['claude-opus-4-5', 50], ['claude-sonnet-4-5', 40], ['claude-haiku-4-5', 5], ['claude-opus-4-1', 3], ['claude-sonnet-4', 0]]);
  const codexModels = minutesOf([['gpt-5', 45], ['gpt-5-mini', 20], ['gpt-5.1-codex', 10], ['gpt-4-1', 2]]);
  const { page } = await show([
    snap('claude', { tokens: tokens({ models: claudeModels }), activity: { todayMinutes: 30, weekMinutes: 98, daily: [] } }),
    snap('codex', { tokens: tokens({ models: codexModels }), activity: { todayMinutes: 0, weekMinutes: 130, daily: [] } }),
    snap('kimi', { activity: { todayMinutes: 0, weekMinutes: 0, daily: [] } }),
    snap('grok'),
  ]);
  const block = page.getByRole('region', { name: 'Tempo de uso · 7 dias' });
  assert.equal(await block.locator('.activity-total').textContent(), '3h 48m');
  const legend = () => block.locator('.legend-name').allTextContents();
  assert.deepEqual(await legend(), ['ChatGPT', 'Claude', 'Kimi']);
  assert.equal(await block.locator('li.idle .legend-name').textContent(), 'Kimi');
  assert.equal(await block.locator('.activity-bar > span').count(), 2);
  assert.equal(await block.locator('.activity-bar').getAttribute('aria-label'), 'ChatGPT 2h 10m, Claude 1h 38m, Kimi 0m');

  await block.getByRole('radio', { name: 'Modelo' }).click();
  assert.deepEqual(await legend(), ['Opus 4.5', 'GPT-5', 'Sonnet 4.5', 'GPT-5 Mini', 'GPT-5.1 Codex', 'Haiku 4.5', 'Outros']);
  assert.deepEqual((await block.locator('.legend-minutes').allTextContents()).at(-1), '5m');
  assert.equal(await block.locator('.activity-total').textContent(), '3h 48m');
  assert.match(await block.textContent(), /Por modelo, só Claude e ChatGPT/);
  assert.equal(await page.evaluate(() => localStorage.getItem('meterly.mix')), 'modelo');
  assert.equal(await block.getByRole('radio', { name: 'Modelo' }).getAttribute('aria-checked'), 'true');
});

test('the activity block hides without minutes, and the split choice hides without model minutes', async () => {
  const { page } = await show([snap('claude', { activity: { todayMinutes: 0, weekMinutes: 0, daily: [] } })]);
  assert.equal(await page.locator('.activity').count(), 0);
  await emit(page, 'snapshots-updated', [snap('claude', { activity: { todayMinutes: 4, weekMinutes: 9, daily: [] } })]);
  await waitFor(async () => (await page.locator('.activity').count()) === 1, { message: 'activity block' });
  assert.equal(await page.locator('.activity .split').count(), 0);
  assert.equal((await page.locator('.activity-line').textContent()).replace(/\s+/g, ' '), 'Tempo de uso4m hoje9m em 7 dias');
});

test('pace: a mark on the meter at the share gone by and the line under it, by the page clock', async () => {
  const NOW = Date.UTC(2026, 2, 10, 12, 0, 0);
  const MIN = 60_000;
  const HOUR = 60 * MIN;
  const at = (ms) => new Date(NOW + ms).toISOString();
  const paced = (id, label, usedPercent, resetIn, elapsed, projected, exhaustsIn = null) => ({
    ...win(id, label, usedPercent, at(resetIn)),
    pace: { elapsed, projected, exhaustsAt: exhaustsIn === null ? null : at(exhaustsIn) },
  });
  const cases = [
    // [service, window, where the mark is (share of the meter) or null, the line or null]
    ['claude', paced('five_hour', 'Sessão · 5h', 62, 150 * MIN, 0.5, 124, 91 * MIN + 56_000), 0.5, '12% acima do ritmo · esgota em ~1h 32m'],
    ['claude', paced('seven_day', 'Semana', 30, 84 * HOUR, 0.5, 60), 0.5, '20% abaixo do ritmo'],
    ['claude', paced('seven_day_opus', 'Semana · Opus', 100, 48 * HOUR, 120 / 168, 140), 120 / 168, 'limite atingido'],
    ['codex', paced('five_hour', 'Sessão · 5h', 40, -MIN, 1, 40), null, null],
    ['codex', win('seven_day', 'Semana', 40, at(2 * 24 * HOUR)), null, null],
    ['antigravity', paced('five_hour', 'Gemini · 5h', 3, 5 * HOUR, 0, null), 0, 'no ritmo'],
    ['antigravity', paced('gemini-flash', 'Flash · 5h', 4, 65 * MIN, 235 / 300, 4 / (235 / 300)), 235 / 300, '74% abaixo do ritmo'],
    ['grok', { ...win('month', 'Mês', 27, at(12 * 24 * HOUR)), pace: null }, null, null],
  ];
  const services = [...new Set(cases.map(([id]) => id))];
  const { page, errors } = await openWithHost(
    env.browser.context,
    env.server.url,
    {
      get_snapshots: services.map((id) => snap(id, { windows: cases.filter((c) => c[0] === id).map((c) => c[1]), updatedAt: at(-MIN) })),
      get_settings: settings({ enabled: services }),
    },
    { reducedMotion: 'reduce', now: NOW },
  );
  await waitFor(async () => (await page.locator('.card').count()) === services.length, { message: 'cards' });
  const shown = await page.$$eval('.gauge, .window-row', (els) =>
    els.map((el) => {
      const meter = el.querySelector('.meter').getBoundingClientRect();
      const mark = el.querySelector('.meter-mark')?.getBoundingClientRect();
      return {
        service: el.closest('.card').dataset.provider,
        label: el.querySelector('.label, .window-row-label').textContent,
        mark: mark ? [mark.left + mark.width / 2 - meter.left, meter.width, mark.height - meter.height] : null,
        line: el.querySelector('.pace')?.textContent ?? null,
      };
    }),
  );
  const label = (w) => (w.id.startsWith('seven_day_') ? w.label.replace(/^Semana · /, '') : w.label);
  for (const [service, w, mark, line] of cases) {
    const got = shown.find((s) => s.service === service && s.label === label(w));
    assert.ok(got, `${service} ${w.label} on screen`);
    assert.equal(got.line, line, `${service} ${w.label}: line`);
    if (mark === null) {
      assert.equal(got.mark, null, `${service} ${w.label}: no mark`);
      continue;
    }
    const [centre, width, taller] = got.mark;
    // Kept inside the meter at the ends: a 2 px mark at 0 has its centre 1 px in.
    assert.ok(Math.abs(centre - Math.min(width - 1, Math.max(1, mark * width))) < 0.75, `${service} ${w.label}: mark at ${centre} of ${width}`);
    assert.ok(taller > 0, `${service} ${w.label}: the mark stands out of the meter`);
  }
  // Hot where the limit is reached or comes before the reset; the parts break apart rather than be cut.
  assert.deepEqual(await page.$$eval('.pace .hot', (els) => els.map((e) => e.textContent)), ['esgota em ~1h 32m', 'limite atingido']);
  assert.deepEqual(errors, []);
});
