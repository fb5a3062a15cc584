// Settings view controls: radio groups from the keyboard (roving tab stop, wrapping arrows that skip
// options which cannot be chosen), the switch's size and press area, focus outlines, and the widget rows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './harness.mjs';
import { WIN_CLAUDE, found, group, missing, openSettings, radio, saves, serviceBlock, settingsRecord, sharedBrowser } from './settings-fixtures.mjs';

const env = sharedBrowser();

// Labels of the options of a radio group in order, with the checked one and the one in the tab order.
async function radioState(groupLocator) {
  return groupLocator.getByRole('radio').evaluateAll((radios) => ({
    checked: radios.filter((r) => r.getAttribute('aria-checked') === 'true').map((r) => r.getAttribute('aria-label')),
    tabStops: radios.filter((r) => r.tabIndex === 0).map((r) => r.getAttribute('aria-label')),
    focused: radios.filter((r) => r === document.activeElement).map((r) => r.getAttribute('aria-label')),
  }));
}

test('theme radios: one tab stop, arrows in both directions wrap around, move focus and save', async () => {
  const { page } = await openSettings(env.context, env.url, { settings: settingsRecord({ theme: 'light' }) });
  const themes = page.getByRole('radiogroup', { name: 'Tema' });
  assert.deepEqual(await radioState(themes), { checked: ['Claro'], tabStops: ['Claro'], focused: [] });
  await radio(themes, 'Claro').focus();

  // [key, option that ends checked and focused]
  const steps = [
    ['ArrowRight', 'Escuro'],
    ['ArrowRight', 'Sistema'], // wraps past the end
    ['ArrowLeft', 'Escuro'], // wraps past the start
    ['ArrowUp', 'Claro'],
    ['ArrowDown', 'Escuro'],
    ['Home', 'Escuro'], // not a navigation key here
  ];
  const values = { Sistema: 'system', Claro: 'light', Escuro: 'dark' };
  let saved = 0;
  for (const [key, expected] of steps) {
    const before = (await saves(page)).length;
    await page.keyboard.press(key);
    assert.deepEqual(await radioState(themes), { checked: [expected], tabStops: [expected], focused: [expected] }, `after ${key}`);
    if (key !== 'Home') {
      const list = await waitFor(async () => {
        const l = await saves(page);
        return l.length > before && l;
      }, { message: `save after ${key}` });
      assert.equal(list.at(-1).theme, values[expected]);
      saved++;
    }
  }
  assert.equal((await saves(page)).length, saved, 'one save per arrow');
  // The theme reaches the document at once.
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'dark');
  await page.close();
});

test('folder radios skip a folder without login in both directions and wrap', async () => {
  const groups = [
    group('claude', 'Claude', [
      missing('WSL: Debian', '\\\\wsl.localhost\\Debian\\root\\.claude'),
      found('Windows', WIN_CLAUDE),
      missing('WSL: Ubuntu', '\\\\wsl.localhost\\Ubuntu\\root\\.claude'),
    ]),
  ];
  const { page } = await openSettings(env.context, env.url, { groups, settings: settingsRecord({ enabled: ['claude'] }) });
  const claude = serviceBlock(page, 'Claude');
  await claude.locator('.status').click();
  const folders = claude.getByRole('radiogroup', { name: 'Ler login de' });
  assert.deepEqual(
    await folders.getByRole('radio').evaluateAll((r) => r.map((x) => [x.getAttribute('aria-label'), x.disabled])),
    [
      ['Automático', false],
      ['WSL: Debian', true],
      ['Windows', false],
      ['WSL: Ubuntu', true],
      ['Outro caminho…', false],
    ],
  );
  await radio(folders, 'Automático').focus();

  const steps = [
    ['ArrowDown', 'Windows', { claude: WIN_CLAUDE }],
    ['ArrowDown', 'Outro caminho…', null], // only marks "other": nothing saved
    ['ArrowRight', 'Automático', {}], // wraps
    ['ArrowUp', 'Outro caminho…', null], // wraps backwards
    ['ArrowLeft', 'Windows', { claude: WIN_CLAUDE }],
  ];
  for (const [key, expected, sources] of steps) {
    const before = (await saves(page)).length;
    await page.keyboard.press(key);
    assert.deepEqual(await radioState(folders), { checked: [expected], tabStops: [expected], focused: [expected] }, `after ${key}`);
    if (sources === null) {
      await page.waitForTimeout(80);
      assert.equal((await saves(page)).length, before, `${key}: nothing saved`);
    } else {
      const list = await waitFor(async () => {
        const l = await saves(page);
        return l.length > before && l;
      }, { message: `save after ${key}` });
      assert.deepEqual(list.at(-1).sources, sources, `${key}: sources`);
    }
  }
  await page.close();
});

test('a saved rotation that is not one of the choices marks none and leaves the first one as the tab stop', async () => {
  const settings = settingsRecord({ rotateSecs: 12 });
  const { page } = await openSettings(env.context, env.url, { settings });
  const rotation = page.getByRole('radiogroup', { name: 'Trocar de IA a cada' });
  assert.deepEqual(await rotation.getByRole('radio').allTextContents(), ['5s', '8s', '15s', '30s', '60s']);
  assert.deepEqual(await radioState(rotation), { checked: [], tabStops: ['5 segundos'], focused: [] });
  await radio(rotation, '5 segundos').focus();
  await page.keyboard.press('ArrowLeft');
  assert.deepEqual(await radioState(rotation), { checked: ['60 segundos'], tabStops: ['60 segundos'], focused: ['60 segundos'] });
  const [sent] = await waitFor(() => saves(page), { message: 'save' });
  assert.deepEqual(sent, { ...settings, rotateSecs: 60 });
  await page.close();
});

test('rotation only with two active favourites, and the indented rows only while the widget is on', async () => {
  // [enabled, favorites, widget, rows shown under "Widget"]
  const cases = [
    [['claude', 'codex'], ['claude', 'codex'], true, ['Mostrar na barra de tarefas', 'Animações', 'Trocar de IA a cada']],
    [['claude'], ['claude', 'codex'], true, ['Mostrar na barra de tarefas', 'Animações']],
    [['claude', 'codex'], ['codex'], true, ['Mostrar na barra de tarefas', 'Animações']],
    [['claude', 'codex'], ['claude', 'codex'], false, ['Mostrar na barra de tarefas']],
    [[], [], true, ['Mostrar na barra de tarefas', 'Animações']],
  ];
  for (const [enabled, favorites, widget, rows] of cases) {
    const { page } = await openSettings(env.context, env.url, { settings: settingsRecord({ enabled, favorites, widget }) });
    const section = page.locator('.settings-section', { has: page.locator('h2', { hasText: 'Widget' }) });
    assert.deepEqual(await section.locator('.row-title').allTextContents(), rows, JSON.stringify({ enabled, favorites, widget }));
    const paddings = await section.locator('.row').evaluateAll((els) => els.map((e) => getComputedStyle(e).paddingLeft));
    assert.deepEqual(paddings, rows.map((_, i) => (i === 0 ? '12px' : '24px')));
    await page.close();
  }
});

test('the switch is a 32 × 18 pill whose press area reaches 8 px above and below and 7 px to the sides', async () => {
  const { page } = await openSettings(env.context, env.url);
  const sw = page.getByRole('switch', { name: 'Iniciar com o Windows' });
  await sw.scrollIntoViewIfNeeded();
  const box = await sw.boundingBox();
  assert.deepEqual([box.width, box.height], [32, 18]);
  const knob = async () => sw.locator('.switch-knob').boundingBox();
  const off = await knob();
  assert.deepEqual([off.width, off.height], [12, 12]);

  // Points around the pill: [x, y, whether a press there flips the switch]
  const { x, y, width: w, height: h } = box;
  const points = [
    [x + w / 2, y - 7.5, true],
    [x + w / 2, y + h + 7.5, true],
    [x - 6.5, y + h / 2, true],
    [x + w + 6.5, y + h / 2, true],
    [x + w / 2, y - 9.5, false],
    [x - 8.5, y + h / 2, false],
  ];
  let on = false;
  for (const [px, py, flips] of points) {
    await page.mouse.click(px, py);
    if (flips) on = !on;
    await waitFor(async () => (await sw.getAttribute('aria-checked')) === String(on), { message: `switch at ${px - x},${py - y}` });
  }
  await page.waitForTimeout(300); // let the knob finish moving
  const now = await knob();
  assert.equal(Math.round(now.x - off.x), on ? 14 : 0, 'knob moved 14 px when on');
  const colours = await sw.evaluate((el) => [getComputedStyle(el).backgroundColor, getComputedStyle(el.firstChild).backgroundColor]);
  if (on) assert.equal(colours[1], 'rgb(255, 255, 255)', 'white knob when on');
  await page.close();
});

test('keyboard focus draws a 2 px brand outline 2 px outside on switches, buttons and the path field', async () => {
  const { page } = await openSettings(env.context, env.url, { settings: settingsRecord({ sources: { claude: 'Z:\\nowhere' } }) });
  const brand = await page.evaluate(() => {
    const probe = document.createElement('span');
    probe.style.color = 'var(--brand)';
    document.body.append(probe);
    const c = getComputedStyle(probe).color;
    probe.remove();
    return c;
  });
  const focusedOutline = () =>
    page.evaluate(() => {
      const s = getComputedStyle(document.activeElement);
      return [s.outlineStyle, s.outlineWidth, s.outlineOffset, s.outlineColor];
    });
  // Tab through the view and look at the outline of each kind of control as it takes focus.
  const seen = {};
  await page.getByRole('button', { name: 'Voltar ao painel' }).focus();
  for (let i = 0; i < 40 && Object.keys(seen).length < 4; i++) {
    await page.keyboard.press('Tab');
    const kind = await page.evaluate(() => {
      const el = document.activeElement;
      if (el.matches('.switch')) return 'switch';
      if (el.matches('.status')) return 'status';
      if (el.matches('.fav')) return 'star';
      if (el.matches('.path-input')) return 'field';
      return null;
    });
    if (kind && !seen[kind]) seen[kind] = await focusedOutline();
  }
  for (const kind of ['switch', 'status', 'star', 'field']) {
    assert.deepEqual(seen[kind], ['solid', '2px', '2px', brand], kind);
  }
  // A mouse press draws no outline.
  await page.getByRole('switch', { name: 'Alerta de uso no ícone' }).click();
  assert.equal(await page.getByRole('switch', { name: 'Alerta de uso no ícone' }).evaluate((el) => getComputedStyle(el).outlineStyle), 'none');
  await page.close();
});
