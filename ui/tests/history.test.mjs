// The history view against a fake host that answers get_history from the fixtures: reaching it and leaving
// it from the keyboard, the 30/90-day periods, what each chart draws, the states without charts, and the
// layout at the popover's width in both themes (screenshots for review in build/ui-screenshots/).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, openPreview, openWithHost, release, screenshotPath, useBrowser, waitFor } from './harness.mjs';
import { HISTORY_MODELS, historyAnswer, settings, snap } from './fixtures.mjs';

const env = useBrowser();

// Every question for the history waits until the test answers it.
async function open({ theme = 'system', colorScheme = 'light', viewport } = {}) {
  const opened = await openWithHost(
    env.browser.context,
    env.server.url,
    { get_snapshots: [snap('claude'), snap('codex')], get_settings: settings({ theme }), get_history: { defer: true } },
    { reducedMotion: 'reduce', colorScheme, viewport },
  );
  opened.page.setDefaultTimeout(5000);
  await opened.page.waitForSelector('.card');
  return opened;
}

const unanswered = (page) => page.evaluate(() => window.__fake.deferred.filter((d) => d.command === 'get_history').length);

// Answers the one question waiting, with make(days asked) or as a failure; gives back the arguments it had.
async function answer(page, make, error) {
  await waitFor(async () => (await unanswered(page)) === 1, { message: 'one question for the history' });
  const { args } = (await calls(page, 'get_history')).at(-1);
  await release(page, 'get_history', error ? null : make(args.days), error);
  await waitFor(async () => (await unanswered(page)) === 0, { message: 'the answer taken' });
  return args;
}

async function openHistory(page) {
  await page.getByRole('button', { name: 'Histórico', exact: true }).click();
  await page.waitForSelector('.history');
}

// The accessible name of the focused element.
const focused = (page) => page.evaluate(() => document.activeElement?.getAttribute('aria-label') || document.activeElement?.textContent.trim() || '');

test('the history opens from the header by keyboard; its back button and Escape return to the dashboard', async () => {
  const { page, errors } = await open();
  const button = page.getByRole('button', { name: 'Histórico', exact: true });
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'Histórico');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.history');
  assert.equal(await button.getAttribute('aria-pressed'), 'true');
  assert.equal(await page.locator('.card').count(), 0);
  // Before the answer: no charts yet, but the room for them.
  assert.ok((await page.locator('.history-pending').evaluate((el) => el.getBoundingClientRect().height)) >= 400);
  assert.deepEqual(await answer(page, historyAnswer), { days: 30 });
  await page.waitForSelector('.cost-bar');

  const order = [];
  for (let i = 0; i < 6; i++) {
    await page.keyboard.press('Tab');
    order.push(await focused(page));
  }
  assert.deepEqual(order, ['Configurações', 'Atualizar', 'Voltar ao painel', '30 dias', '90 dias', 'Sair']);
  for (let i = 0; i < 3; i++) await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(page), 'Voltar ao painel');
  await page.keyboard.press('Enter');
  await waitFor(async () => (await page.locator('.card').count()) === 2, { message: 'the dashboard' });
  assert.equal(await page.locator('.history').count(), 0);
  assert.equal(await button.getAttribute('aria-pressed'), 'false');
  assert.equal(await focused(page), 'Histórico', 'the focus is back on the button that opened the view');

  // Opened again it asks again, for the same period; Escape leaves it without hiding the window.
  await page.keyboard.press('Enter');
  await page.waitForSelector('.history');
  assert.deepEqual(await answer(page, historyAnswer), { days: 30 });
  await page.keyboard.press('Escape');
  await waitFor(async () => (await page.locator('.card').count()) === 2, { message: 'the dashboard after Escape' });
  assert.equal((await calls(page, 'window_hide')).length, 0);
  assert.equal(await focused(page), 'Histórico');
  // On the dashboard Escape still hides the window.
  await page.keyboard.press('Escape');
  await waitFor(async () => (await calls(page, 'window_hide')).length === 1, { message: 'hide' });
  assert.deepEqual(errors, []);
  await page.close();
});

test('the period switch asks again with its days and draws a bar, a cell and a point per day', async () => {
  const { page, errors } = await open();
  await openHistory(page);
  // [button pressed, days asked, total line, ticks under the bars, first bar's label]
  const cases = [
    [null, 30, '$25.25 em 30 dias', ['6 dez', '20 dez', 'hoje'], 'dom, 6 dez: $0.50'],
    ['90 dias', 90, '$77.75 em 90 dias', ['7 out', '20 nov', 'hoje'], 'qua, 7 out: $0.50'],
    ['30 dias', 30, '$25.25 em 30 dias', ['6 dez', '20 dez', 'hoje'], 'dom, 6 dez: $0.50'],
  ];
  for (const [press, days, total, ticks, firstBar] of cases) {
    if (press) {
      await page.getByRole('button', { name: press, exact: true }).click();
      await waitFor(async () => (await unanswered(page)) === 1, { message: `the question for ${days} days` });
      // While it is asked, the previous period stays drawn and the chosen button shows pressed.
      assert.equal(await page.getByRole('button', { name: press, exact: true }).getAttribute('aria-pressed'), 'true');
      assert.equal(await page.locator('.history-sections.waiting').count(), 1);
      assert.equal(await page.locator('.cost-bar').count(), days === 30 ? 90 : 30);
    }
    assert.deepEqual(await answer(page, historyAnswer), { days }, `asked for ${days} days`);
    await waitFor(async () => (await page.locator('.cost-bar').count()) === days, { message: `${days} bars` });
    assert.equal(await page.locator('.history-sections.waiting').count(), 0);
    assert.equal((await page.textContent('.history-total')).replace(/\s+/g, ' '), total);
    assert.deepEqual(
      await page.$$eval('.history-period button', (els) => els.map((e) => [e.textContent, e.getAttribute('aria-pressed')])),
      [['30 dias', String(days === 30)], ['90 dias', String(days === 90)]],
    );
    const bars = page.getByRole('img', { name: /: \$\d/ });
    assert.equal(await bars.count(), days);
    assert.equal(await bars.first().getAttribute('aria-label'), firstBar);
    assert.equal(await bars.last().getAttribute('aria-label'), 'seg, 4 jan: $0.25');
    assert.equal(await page.locator('.cost-bar title').last().textContent(), 'seg, 4 jan: $0.25');
    assert.deepEqual(await page.locator('section[aria-labelledby="history-cost"] .day-ticks span').allTextContents(), ticks);
    for (const row of await page.locator('.heat-strip').all()) assert.equal(await row.locator('.heat-cell').count(), days);
  }
  // The header's refresh asks again for the period shown.
  await page.getByRole('button', { name: 'Atualizar', exact: true }).click();
  assert.deepEqual(await answer(page, historyAnswer), { days: 30 });
  assert.deepEqual((await calls(page, 'get_history')).map((c) => c.args.days), [30, 90, 30, 30]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('what the charts draw: stacked cost bars, the model legend, a chart per limit window and the heat strips', async () => {
  const { page, errors } = await open();
  await openHistory(page);
  await answer(page, historyAnswer);
  await page.waitForSelector('.cost-bar');

  const colour = (token) =>
    page.evaluate((t) => {
      const probe = document.createElementNS('http://www.w3.org/2000/svg', 'rect');
      probe.style.fill = `var(--${t})`;
      document.querySelector('.cost-chart').append(probe);
      const c = getComputedStyle(probe).fill;
      probe.remove();
      return c;
    }, token);
  const [claude, codex] = [await colour('claude'), await colour('codex')];
  // Parts bottom first, as [height, fill]: the tallest day fills the chart; a day of both services stacks them.
  const parts = (label) =>
    page.$eval(`.cost-bar[aria-label="${label}"]`, (g) =>
      [...g.querySelectorAll('rect:not(.chart-hit)')].map((r) => [Number(r.getAttribute('height')), getComputedStyle(r).fill]),
    );
  const cases = [
    // [bar label, parts]
    ['sex, 1 jan: $1.50', [[63, claude]]],
    ['sáb, 2 jan: $1.25 (Claude $1.00, ChatGPT $0.25)', [[42, claude], [11, codex]]],
    ['seg, 4 jan: $0.25', [[11, codex]]],
    ['dom, 3 jan: $0.50', [[21, claude]]],
  ];
  for (const [label, expected] of cases) assert.deepEqual(await parts(label), expected, label);
  assert.equal(await page.$eval('.cost-chart', (svg) => svg.getAttribute('height')), '64');
  assert.deepEqual(
    await page.$$eval('section[aria-labelledby="history-cost"] .history-legend li', (els) => els.map((e) => e.textContent)),
    ['Claude$21.50', 'ChatGPT$3.75'],
  );
  // Hovering a bar shows its day in the caption; leaving shows today again.
  const readout = () => page.textContent('section[aria-labelledby="history-cost"] .history-readout');
  assert.equal((await readout()).replace(/\s+/g, ' '), 'hoje $0.25');
  await page.locator('.cost-bar[aria-label^="sex, 1 jan"]').hover();
  assert.equal((await readout()).replace(/\s+/g, ' '), '1 jan $1.50');
  await page.mouse.move(2, 2);
  assert.equal((await readout()).replace(/\s+/g, ' '), 'hoje $0.25');

  // Models: one band per model, legend in the host's order, long names cut with the whole name in a title.
  assert.equal(await page.locator('.model-band').count(), HISTORY_MODELS.length);
  const legend = await page.$$eval('.history-legend.models li', (els) =>
    els.map((e) => {
      const name = e.querySelector('.legend-name');
      return { name: name.textContent, title: name.title, cut: name.scrollWidth > name.clientWidth, share: e.querySelector('.legend-share').textContent };
    }),
  );
  assert.deepEqual(
    legend.map((e) => e.name),
    ['Opus 4.5', 'GPT-5.1 Codex', 'Sonnet 4.5', 'Modelo-experimental-de-pesquisa-com-nome-muito-comprido-2027-01', 'Haiku 4.5', 'GPT-5 Mini'],
  );
  assert.deepEqual(legend.map((e) => e.cut), [false, false, false, true, false, false]);
  assert.equal(legend[3].title, 'modelo-experimental-de-pesquisa-com-nome-muito-comprido-2027-01');
  assert.equal(legend[0].title, 'Opus 4.5 (claude-opus-4-5)');
  assert.deepEqual(legend.map((e) => e.share), ['44%', '26%', '18%', '8%', '4%', '<1%']);

  // Limits: grouped by service, one line chart per window, the last value beside the label.
  const limits = await page.$$eval('.limit-group', (groups) =>
    groups.map((g) => [
      g.getAttribute('aria-label'),
      [...g.querySelectorAll('.limit')].map((l) => [l.querySelector('.limit-label').textContent, l.querySelector('.limit-value').textContent, l.querySelectorAll('.limit-line').length + l.querySelectorAll('.limit-dot').length]),
    ]),
  );
  assert.deepEqual(limits, [
    ['Claude', [['Sessão (5 h)', '60%', 1], ['Semana', '60%', 1], ['Semana · Opus e Sonnet somados em todas as contas', '12%', 2]]],
    ['ChatGPT', [['Sessão (5 h)', '93%', 1], ['Semana', '140%', 1]]],
    ['Grok', [['Mês', '27%', 1]]],
  ]);
  assert.deepEqual(await page.$$eval('.limit-value.hot', (els) => els.map((e) => e.textContent)), ['93%', '140%']);
  assert.equal(
    await page.locator('.limit-chart').nth(1).getAttribute('aria-label'),
    'Claude · Semana: 60% agora, no máximo 95% em 7 dias',
  );
  // Values past 100 % stay inside the chart.
  const inside = await page.$$eval('.limit-chart', (svgs) =>
    svgs.every((svg) => {
      const box = svg.getBoundingClientRect();
      return [...svg.querySelectorAll('.limit-line, .limit-dot')].every((p) => {
        const r = p.getBoundingClientRect();
        return r.top >= box.top - 1 && r.bottom <= box.bottom + 1 && r.left >= box.left - 1 && r.right <= box.right + 1;
      });
    }),
  );
  assert.ok(inside, 'every line inside its chart');

  // Activity: a strip per service that was active, in the usual order, cells titled with their day.
  assert.deepEqual(
    await page.$$eval('.heat-row', (rows) => rows.map((r) => r.querySelector('.heat-strip').getAttribute('aria-label'))),
    ['Claude: 48h 15m em 30 dias, 29 dias com uso', 'ChatGPT: 14h em 30 dias, 24 dias com uso', 'Antigravity: 3h em 30 dias, 4 dias com uso'],
  );
  assert.equal(await page.locator('.heat-row').first().locator('.heat-cell').last().getAttribute('title'), 'seg, 4 jan: 0m');
  assert.deepEqual(await page.locator('.heat-legend li').allTextContents(), ['0m', 'até 30m', 'até 1h', 'até 2h', 'mais']);
  assert.deepEqual(errors, []);
  await page.close();
});

test('without charts: history off, nothing recorded, a failed question (and its retry), and a partial answer', async () => {
  const message = 'O histórico está desligado: o disco está cheio.';
  const partial = () => {
    const h = historyAnswer(30, { empty: true });
    h.limits = historyAnswer(30).limits.slice(0, 1);
    return h;
  };
  // [case, answer or null for a failure, notice text or null, section lines, period switch shown, charts]
  const cases = [
    ['history off', () => ({ available: false, message, today: '2027-01-04', days: [], models: [], limits: [] }), message, [], false, 0],
    ['history off without a message', () => ({ available: false, message: null }), 'O histórico está desligado.', [], false, 0],
    [
      'nothing recorded',
      (days) => historyAnswer(days, { empty: true }),
      'Nada registrado nos últimos 30 dias.Custos, tokens, limites e tempo de uso aparecem aqui conforme as IAs são usadas.',
      [],
      true,
      0,
    ],
    ['a failed question', null, 'Não foi possível carregar o histórico.', [], true, 0],
    [
      'only a limit window',
      partial,
      null,
      ['Nenhum custo estimado nestes 30 dias.', 'Nenhum token por modelo nestes 30 dias.', 'Nenhum tempo de uso registrado nestes 30 dias.'],
      true,
      1,
    ],
  ];
  for (const [name, make, notice, lines, periods, charts] of cases) {
    const { page, errors } = await open();
    await openHistory(page);
    await answer(page, make, make ? undefined : 'sem resposta');
    await waitFor(async () => (await page.locator('.history-pending').count()) === 0, { message: `${name}: settled` });
    const shown = await page.$$eval('.history-notice p', (els) => els.map((e) => e.textContent));
    assert.deepEqual(shown, notice ? [notice] : [], `${name}: notice`);
    assert.deepEqual(await page.locator('.history-empty-line').allTextContents(), lines, `${name}: section lines`);
    assert.equal(await page.getByRole('group', { name: 'Período' }).count(), periods ? 1 : 0, `${name}: period switch`);
    assert.equal(await page.locator('.history .chart-box svg').count(), charts, `${name}: charts`);
    assert.equal(await page.getByRole('button', { name: 'Voltar ao painel' }).count(), 1, `${name}: a way back`);
    if (!make) {
      // The retry asks again, and its answer replaces the failure.
      await page.getByRole('button', { name: 'Tentar de novo' }).click();
      assert.deepEqual(await answer(page, historyAnswer), { days: 30 });
      await page.waitForSelector('.cost-bar');
      assert.equal(await page.locator('.history-notice').count(), 0);
    }
    assert.deepEqual(errors, [], name);
    await page.close();
  }
});

// Text boxes cut or outside the frame (a cut is allowed only with an ellipsis and the whole text in a
// title), and pieces of text that overlap each other.
function layoutProblems() {
  const frame = document.querySelector('.frame');
  const edge = frame.getBoundingClientRect();
  const problems = [];
  const pieces = [];
  const named = (el) => `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} "${el.textContent.trim().slice(0, 40)}"`;
  const excused = (el) => getComputedStyle(el).textOverflow === 'ellipsis' && (el.title || '').toLowerCase().includes(el.textContent.trim().toLowerCase());
  for (const el of frame.querySelectorAll('*')) {
    if (el.closest('svg')) continue;
    const r = el.getBoundingClientRect();
    if (!r.width || !r.height) continue;
    if (r.left < edge.left - 0.5 || r.right > edge.right + 0.5) problems.push(`outside the frame: ${named(el)}`);
    const texts = [...el.childNodes].filter((n) => n.nodeType === 3 && n.textContent.trim());
    if (!texts.length) continue;
    if (el.clientWidth > 0 && el.scrollWidth > el.clientWidth + 1 && !excused(el)) problems.push(`cut: ${named(el)}`);
    for (const node of texts) {
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const rect of range.getClientRects()) {
        if (rect.width < 1) continue;
        // Text cut by an ellipsis takes only its box.
        pieces.push({ el, rect: excused(el) ? { left: rect.left, top: rect.top, bottom: rect.bottom, right: Math.min(rect.right, r.right) } : rect });
        // Clipped by a box around it? (An ellipsis shows where it cuts, and stops the search.)
        for (let a = el; a && a !== frame.parentElement; a = a.parentElement) {
          const style = getComputedStyle(a);
          if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
          if (excused(a)) break;
          const box = a.getBoundingClientRect();
          const out = rect.left < box.left - 1 || rect.right > box.right + 1 || rect.top < box.top - 1 || rect.bottom > box.bottom + 1;
          if (out) problems.push(`clipped by ${named(a)}: ${named(el)}`);
        }
      }
    }
  }
  for (let i = 0; i < pieces.length; i++) {
    for (let j = i + 1; j < pieces.length; j++) {
      const [a, b] = [pieces[i], pieces[j]];
      if (a.el === b.el) continue;
      const w = Math.min(a.rect.right, b.rect.right) - Math.max(a.rect.left, b.rect.left);
      const h = Math.min(a.rect.bottom, b.rect.bottom) - Math.max(a.rect.top, b.rect.top);
      if (w > 1 && h > 1) problems.push(`overlap: ${named(a.el)} / ${named(b.el)}`);
    }
  }
  return [...new Set(problems)];
}

// Makes the window tall enough for the whole view, and waits until nothing scrolls inside it.
async function showWhole(page) {
  const height = await page.evaluate(() => Math.ceil(document.querySelector('.frame-content').scrollHeight + 140));
  await page.setViewportSize({ width: 360, height });
  await waitFor(() => page.evaluate(() => {
    const middle = document.querySelector('.frame-middle');
    return middle.scrollHeight <= middle.clientHeight;
  }), { message: 'the whole view in the window' });
}

for (const theme of ['light', 'dark']) {
  test(`the history at 360 px in the ${theme} theme: nothing cut, outside the frame or overlapping`, async () => {
    const { page, errors } = await open({ theme, colorScheme: theme, viewport: { width: 360, height: 640 } });
    await openHistory(page);
    await answer(page, historyAnswer);
    await page.waitForSelector('.cost-bar');
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), theme);
    assert.equal(await page.locator('.frame').evaluate((el) => el.getBoundingClientRect().width), 360);
    // The popover as it opens: the view scrolls inside the 640 px window.
    await page.mouse.move(1, 1);
    await page.screenshot({ path: screenshotPath(`history-${theme}-popover.png`) });
    for (const days of [30, 90]) {
      if (days === 90) {
        await page.getByRole('button', { name: '90 dias', exact: true }).click();
        await answer(page, historyAnswer);
        await waitFor(async () => (await page.locator('.cost-bar').count()) === 90, { message: '90 bars' });
      }
      await showWhole(page);
      await page.mouse.move(1, 1);
      assert.deepEqual(await page.evaluate(layoutProblems), [], `${days} days`);
      assert.ok((await page.evaluate(() => document.documentElement.scrollWidth)) <= 360);
      await page.locator('.frame').screenshot({ path: screenshotPath(days === 30 ? `history-${theme}.png` : `history-${theme}-90.png`) });
    }
    // The states without charts fit too.
    await page.getByRole('button', { name: '30 dias', exact: true }).click();
    await answer(page, () => ({ available: false, message: 'O histórico está desligado: o disco está cheio e o Meterly não consegue gravar os dias de uso.' }));
    await page.waitForSelector('.history-notice');
    await page.setViewportSize({ width: 360, height: 360 });
    assert.deepEqual(await page.evaluate(layoutProblems), [], 'history off');
    await page.screenshot({ path: screenshotPath(`history-${theme}-off.png`) });
    assert.deepEqual(errors, []);
    await page.close();
  });
}

test('preview mode has a sample history of 30 and 90 days that fits at 360 px', async () => {
  const { page, errors } = await openPreview(env.browser.context, env.server.url, { reducedMotion: 'reduce' });
  await openHistory(page);
  for (const days of [30, 90]) {
    await page.getByRole('button', { name: `${days} dias`, exact: true }).click();
    await waitFor(async () => (await page.locator('.cost-bar').count()) === days, { message: `${days} sample bars` });
    assert.match((await page.textContent('.history-total')).replace(/\s+/g, ' '), new RegExp(`^\\$[\\d,]+\\.\\d\\d em ${days} dias$`));
    assert.ok((await page.locator('.model-band').count()) >= 2);
    assert.ok((await page.locator('.limit').count()) >= 5);
    assert.ok((await page.locator('.heat-row').count()) >= 3);
    await showWhole(page);
    assert.deepEqual(await page.evaluate(layoutProblems), [], `${days} days`);
  }
  // The same sample on every question.
  const text = () => page.textContent('.history-sections');
  const before = await text();
  for (const days of [30, 90]) {
    await page.getByRole('button', { name: `${days} dias`, exact: true }).click();
    await waitFor(async () => (await page.locator('.cost-bar').count()) === days, { message: `${days} sample bars again` });
  }
  assert.equal(await text(), before);
  // Without a host Escape still leaves the view.
  await page.keyboard.press('Escape');
  await page.waitForSelector('.card');
  assert.deepEqual(errors, []);
  await page.close();
});
