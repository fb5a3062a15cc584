// The page against a fake host: the commands it sends, the events it follows and the window operations.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, emit, openWithHost, release, sleep, useBrowser, waitFor } from './harness.mjs';
import { model, settings, snap, tokens } from './fixtures.mjs';

const env = useBrowser();

const open = (answers, options) => openWithHost(env.browser.context, env.server.url, answers, options);
const cardIds = (page) => page.$$eval('.card', (els) => els.map((e) => e.dataset.provider));
const commandsSent = async (page) => (await calls(page)).map((c) => c.command);

test('start-up asks for snapshots, settings and update status, and follows the three events', async () => {
  const { page, errors } = await open({ get_snapshots: [snap('claude')], get_settings: settings() });
  await waitFor(async () => (await cardIds(page)).length === 1, { message: 'the first card' });
  const sent = await commandsSent(page);
  for (const c of ['get_snapshots', 'get_settings', 'update_status']) assert.ok(sent.includes(c), `${c} sent`);
  assert.ok(!sent.includes('refresh'), 'no refresh at start');

  await emit(page, 'snapshots-updated', [snap('codex'), snap('claude')]);
  await waitFor(async () => (await cardIds(page)).join() === 'codex,claude', { message: 'the new list in its order' });

  await emit(page, 'update-available', { version: '0.3.0', notes: 'Mais rápido.' });
  const button = page.locator('.footer-button.update');
  await waitFor(() => button.isVisible(), { message: 'the update button' });
  assert.equal(await button.textContent(), 'Atualizar para 0.3.0');
  assert.equal(await button.getAttribute('title'), 'Mais rápido.');
  assert.match(await page.textContent('.credit'), /by Norvane · v0\.2\.3/);
  assert.ok(await page.isVisible('text=Sair'));
  assert.deepEqual(errors, []);
  await page.close();
});

test('an update snapshot list keeps each card and its open sections, matched by service', async () => {
  const claude = snap('claude', { tokens: tokens({ models: [model('claude-opus-4-5', 900), model('claude-sonnet-4-5', 100)] }) });
  const { page } = await open({ get_snapshots: [claude, snap('codex')], get_settings: settings() }, { reducedMotion: 'reduce' });
  const models = page.locator('[data-provider="claude"] .models-summary');
  await models.click();
  assert.equal(await models.getAttribute('aria-expanded'), 'true');
  assert.ok(await page.isVisible('#models-claude'));

  const moved = { ...claude, windows: [{ id: 'five_hour', label: 'Sessão · 5h', usedPercent: 77, resetsAt: null }] };
  await emit(page, 'snapshots-updated', [snap('codex'), moved]);
  await waitFor(async () => (await cardIds(page)).join() === 'codex,claude', { message: 'reordered cards' });
  await waitFor(async () => (await page.textContent('[data-provider="claude"] .gauge-number')) === '77', { message: 'new value' });
  assert.equal(await models.getAttribute('aria-expanded'), 'true');
  assert.ok(await page.isVisible('#models-claude'));
  await page.close();
});

test('refresh-state from the host animates the mark until it ends', async () => {
  const { page } = await open({ get_snapshots: [snap('claude')], get_settings: settings() });
  assert.equal(await page.locator('.app-mark.busy').count(), 0);
  await emit(page, 'refresh-state', true);
  await waitFor(async () => (await page.locator('.app-mark.busy').count()) === 1, { message: 'busy mark' });
  await emit(page, 'refresh-state', false);
  await waitFor(async () => (await page.locator('.app-mark.busy').count()) === 0, { message: 'quiet mark' });
  await page.close();
});

test('the header bars rise once: a hover or a refresh ending does not replay the entrance, regaining focus does', async () => {
  const { page } = await open({ get_snapshots: [snap('claude')], get_settings: settings(), refresh: { defer: true } });
  // The page's animations of one name, kept on window so later looks can tell the same animation from a new one.
  const look = (name) =>
    page.evaluate((n) => {
      const found = document.getAnimations().filter((a) => a.animationName === n);
      window.__seen ??= {};
      const before = window.__seen[n] ?? [];
      window.__seen[n] = found;
      return { count: found.length, states: found.map((a) => a.playState), same: found.length === before.length && found.every((a, i) => a === before[i]) };
    }, name);
  await waitFor(async () => {
    const r = await look('mark-rise');
    return r.count === 3 && r.states.every((s) => s === 'finished');
  }, { message: 'the entrance of the three bars' });

  // [what starts the other animation, what ends it, its name]
  const interruptions = [
    [() => page.hover('.app-mark'), () => page.mouse.move(300, 400), 'mark-dip'],
    [() => emit(page, 'refresh-state', true), () => emit(page, 'refresh-state', false), 'mark-swing'],
    [() => page.getByRole('button', { name: 'Atualizar' }).click(), () => release(page, 'refresh', [snap('claude')]), 'mark-swing'],
  ];
  for (const [start, end, name] of interruptions) {
    await start();
    await waitFor(async () => (await look(name)).count === 3, { message: `${name} on the three bars` });
    await end();
    await waitFor(async () => (await look(name)).count === 0, { message: `${name} over` });
    const rise = await look('mark-rise');
    assert.ok(rise.same, `after ${name} the entrance is the one that already ran`);
    assert.deepEqual(rise.states, ['finished', 'finished', 'finished'], `after ${name}`);
  }

  await emit(page, 'window-focus', true);
  await waitFor(async () => {
    const r = await look('mark-rise');
    return r.count === 3 && !r.same;
  }, { message: 'a new entrance once the window regains focus' });
  await page.close();
});

test('the refresh button sends one request at a time and replaces the list with its answer', async () => {
  const { page } = await open({ get_snapshots: [snap('claude')], get_settings: settings(), refresh: { defer: true } });
  const button = page.getByRole('button', { name: 'Atualizar', exact: true });
  await button.click();
  await button.click();
  await sleep(100);
  assert.equal((await calls(page, 'refresh')).length, 1);
  assert.equal(await page.locator('.refresh.spinning').count(), 1);
  assert.equal(await page.locator('.app-mark.busy').count(), 1);

  await release(page, 'refresh', [snap('kimi'), snap('claude')]);
  await waitFor(async () => (await cardIds(page)).join() === 'kimi,claude', { message: 'the refreshed list' });
  assert.equal(await page.locator('.refresh.spinning').count(), 0);

  // A failed refresh leaves the list as it was and stops the spinner.
  await button.click();
  await release(page, 'refresh', null, 'sem rede');
  await waitFor(async () => (await page.locator('.refresh.spinning').count()) === 0, { message: 'spinner stopped' });
  assert.equal((await calls(page, 'refresh')).length, 2);
  assert.equal((await cardIds(page)).join(), 'kimi,claude');
  await page.close();
});

test('a favourite toggle saves the whole record back, fields the page does not know included', async () => {
  const stored = settings({ favorites: ['codex'], pinned: 'codex', futureOption: { depth: [1, 2] }, rotateSecs: 15 });
  const { page } = await open({ get_snapshots: [snap('claude'), snap('codex')], get_settings: stored, save_settings: { defer: true } });
  const star = page.locator('[data-provider="claude"] .star-button');
  await waitFor(async () => (await star.getAttribute('aria-pressed')) === 'false', { message: 'star off' });
  await star.click();
  // The page shows the change before the host answers.
  assert.equal(await star.getAttribute('aria-pressed'), 'true');
  assert.equal(await star.getAttribute('aria-label'), 'Tirar dos favoritos');
  const [save] = await calls(page, 'save_settings');
  assert.deepEqual(save.args, { settings: { ...stored, favorites: ['codex', 'claude'] } });

  // The answer replaces the page's copy: the host may store something else.
  await release(page, 'save_settings', { ...stored, favorites: ['claude'] });
  await waitFor(async () => (await page.locator('[data-provider="codex"] .star-button').getAttribute('aria-pressed')) === 'false', {
    message: 'the stored record shown',
  });

  // A failed save keeps the optimistic record.
  await page.locator('[data-provider="codex"] .star-button').click();
  await release(page, 'save_settings', null, 'disco cheio');
  await sleep(50);
  assert.equal(await page.locator('[data-provider="codex"] .star-button').getAttribute('aria-pressed'), 'true');
  const last = (await calls(page, 'save_settings')).at(-1);
  assert.deepEqual(last.args.settings.favorites, ['claude', 'codex']);
  assert.equal(last.args.settings.pinned, 'codex');
  await page.close();
});

async function fitHeights(page) {
  return (await calls(page, 'fit_popover')).map((c) => c.args.height);
}

test('the window is fitted to header, content and footer plus the border, capped at 640', async () => {
  const { page } = await open({ get_snapshots: [snap('claude')], get_settings: settings({ enabled: ['claude'] }) }, { reducedMotion: 'reduce' });
  const expected = async () =>
    page.evaluate(() => {
      const h = (s) => document.querySelector(s).getBoundingClientRect().height;
      return Math.ceil(h('.frame-header') + h('.frame-content') + h('.frame-footer') + 2);
    });
  await waitFor(async () => (await fitHeights(page)).length > 0, { message: 'a first fit' });
  await sleep(200);
  const first = await fitHeights(page);
  assert.equal(first.at(-1), await expected());
  assert.ok(first.at(-1) < 640);

  // The same list again changes no height: nothing is sent.
  const before = first.length;
  await emit(page, 'snapshots-updated', [snap('claude')]);
  await sleep(300);
  assert.equal((await fitHeights(page)).length, before);

  // A burst of growing content ends in one message: 640, while the middle scrolls.
  const many = ['claude', 'codex', 'antigravity', 'grok', 'kimi'].map((id) => snap(id, { tokens: tokens(), message: 'Uma mensagem longa para ocupar espaço.' }));
  await emit(page, 'snapshots-updated', many.slice(0, 2));
  await emit(page, 'snapshots-updated', many.slice(0, 4));
  await emit(page, 'snapshots-updated', many);
  await waitFor(async () => (await fitHeights(page)).length > before, { message: 'a new fit' });
  await sleep(300);
  const after = (await fitHeights(page)).slice(before);
  assert.deepEqual(after, [640]);
  const scroll = await page.$eval('.frame-middle', (el) => ({ scroll: el.scrollHeight, client: el.clientHeight }));
  assert.ok(scroll.scroll > scroll.client, 'the middle scrolls');
  await page.close();
});

for (const [theme, attribute, windowTheme] of [
  ['system', null, null],
  ['light', 'light', 'light'],
  ['dark', 'dark', 'dark'],
]) {
  test(`theme "${theme}" sets the root attribute and the window theme`, async () => {
    const { page } = await open({ get_settings: settings({ theme }) });
    await waitFor(async () => (await calls(page, 'window_set_theme')).some((c) => c.args.theme === windowTheme), { message: 'window theme' });
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), attribute);
    await page.close();
  });
}

test('a theme change saved from the page follows at once, even when the window refuses its theme', async () => {
  const { page } = await open({ get_settings: settings({ theme: 'light' }), window_set_theme: { error: 'sem suporte' } }, { colorScheme: 'dark' });
  await waitFor(async () => (await page.evaluate(() => document.documentElement.dataset.theme)) === 'light', { message: 'light' });
  const surface = () => page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--text').trim());
  assert.equal(await surface(), '#141416');
  await page.getByRole('button', { name: 'Configurações' }).click();
  await page.getByRole('radio', { name: 'Escuro' }).click();
  await waitFor(async () => (await page.evaluate(() => document.documentElement.dataset.theme)) === 'dark', { message: 'dark' });
  assert.equal(await surface(), '#f7f7f8');
  assert.deepEqual((await calls(page, 'window_set_theme')).map((c) => c.args.theme), [null, 'light', 'dark']);
  await page.close();
});

test('Escape hides the window when let go, and only an Escape pressed in the page', async () => {
  const { page } = await open({ get_snapshots: [snap('claude')], get_settings: settings() });
  // A release whose press went to another window hides nothing.
  await page.evaluate(() => window.dispatchEvent(new KeyboardEvent('keyup', { key: 'Escape' })));
  await page.keyboard.down('Escape');
  await page.evaluate(() => new Promise((done) => setTimeout(done, 100)));
  assert.equal((await calls(page, 'window_hide')).length, 0, 'nothing hides while Escape is held');
  await page.keyboard.up('Escape');
  await waitFor(async () => (await calls(page, 'window_hide')).length === 1, { message: 'hide' });
  await page.keyboard.press('Escape');
  await waitFor(async () => (await calls(page, 'window_hide')).length === 2, { message: 'a second hide' });
  await page.close();
});

test('regaining focus returns to the dashboard and replays the mark; each opening of settings asks for sources', async () => {
  const { page } = await open({ get_snapshots: [snap('claude')], get_settings: settings() });
  const gear = page.getByRole('button', { name: 'Configurações' });
  await gear.click();
  assert.equal(await gear.getAttribute('aria-pressed'), 'true');
  await waitFor(async () => (await page.locator('.card').count()) === 0, { message: 'settings view' });
  const markBefore = await page.$eval('.app-mark', (el) => el.querySelector('mask').id);
  const firstMark = await page.$('.app-mark');

  await emit(page, 'window-focus', false);
  await sleep(50);
  assert.equal(await gear.getAttribute('aria-pressed'), 'true', 'losing focus changes nothing');

  await emit(page, 'window-focus', true);
  await waitFor(async () => (await page.locator('.card').count()) === 1, { message: 'dashboard again' });
  assert.equal(await gear.getAttribute('aria-pressed'), 'false');
  assert.equal(await firstMark.evaluate((el) => el.isConnected), false, 'the mark was drawn anew');
  assert.equal(await page.$eval('.app-mark', (el) => el.querySelector('mask').id), markBefore);

  await gear.click();
  await gear.click();
  await gear.click();
  assert.equal((await calls(page, 'detect_sources')).length, 3);
  await page.close();
});

test('before settings answer the dashboard shows no cards; with nothing enabled the onboarding panel opens settings', async () => {
  const { page } = await open({ get_settings: { defer: true }, get_snapshots: { defer: true } });
  assert.equal(await page.locator('.dashboard').count(), 1);
  assert.equal(await page.locator('.onboarding').count(), 0);
  assert.equal(await page.textContent('.last-update'), 'carregando');
  await release(page, 'get_settings', settings({ enabled: [] }));
  await waitFor(async () => (await page.locator('.onboarding').count()) === 1, { message: 'onboarding' });
  await page.getByRole('button', { name: 'Configurar' }).click();
  await waitFor(async () => (await calls(page, 'detect_sources')).length === 1, { message: 'detect_sources' });
  assert.equal(await page.getByRole('button', { name: 'Configurações' }).getAttribute('aria-pressed'), 'true');
  await page.close();
});

test('the header counts only services that answered: failures never read as fresh', async () => {
  const ago = (minutes) => new Date(Date.now() - minutes * 60_000).toISOString();
  const failed = (id, status, minutes) => snap(id, { status, message: 'Sem resposta.', windows: [], updatedAt: ago(minutes) });
  // [case, snapshots, header text, live]
  const cases = [
    ['every service failing, each with the time of its attempt', [failed('claude', 'error', 0.5), failed('codex', 'unconfigured', 0.2)], 'sem dados', false],
    ['a failure beside an answer five minutes old', [failed('claude', 'error', 0.5), snap('codex', { updatedAt: ago(5) })], 'há 5 min', true],
    ['stale data keeps the time of its last answer', [snap('claude', { status: 'stale', updatedAt: ago(20) }), failed('codex', 'error', 0.5)], 'há 20 min', false],
    ['a fresh answer alone', [snap('claude', { updatedAt: ago(1) })], 'há 1 min', true],
    ['failing again after a fresh answer', [failed('claude', 'error', 0.1)], 'sem dados', false],
  ];
  const { page } = await open({ get_snapshots: [], get_settings: settings() });
  await waitFor(async () => (await page.textContent('.last-update')) === 'carregando', { message: '"carregando" before any snapshot' });
  const green = 'rgb(52, 199, 89)';
  for (const [what, list, text, live] of cases) {
    await emit(page, 'snapshots-updated', list);
    await waitFor(async () => (await page.textContent('.last-update')) === text, { message: `"${text}" for ${what}` });
    const header = await page.$eval('.last-update', (el) => ({ live: el.classList.contains('live'), dot: getComputedStyle(el.querySelector('.dot')).backgroundColor }));
    assert.equal(header.live, live, what);
    assert.equal(header.dot === green, live, `dot colour for ${what}`);
  }
  await page.close();
});

test('failed start-up answers leave "carregando", the default record and no version', async () => {
  const { page } = await open({ get_snapshots: { error: 'x' }, get_settings: { error: 'y' }, update_status: { error: 'no such command' } });
  await sleep(200);
  assert.equal(await page.textContent('.last-update'), 'carregando');
  assert.equal(await page.textContent('.credit'), 'by Norvane');
  assert.equal(await page.locator('.onboarding').count(), 0);
  await page.close();
});

test('services enabled without a snapshot yet show a loading placeholder until theirs arrives', async () => {
  const { page } = await open({ get_snapshots: [snap('claude')], get_settings: settings({ enabled: ['claude', 'kimi'] }) });
  const placeholder = page.getByRole('region', { name: 'Carregando Kimi' });
  await waitFor(() => placeholder.isVisible(), { message: 'placeholder' });
  assert.equal(await placeholder.getAttribute('aria-busy'), 'true');
  await emit(page, 'snapshots-updated', [snap('claude'), snap('kimi')]);
  await waitFor(async () => (await placeholder.count()) === 0, { message: 'placeholder gone' });
  await page.close();
});

test('install failure reads "Tentar de novo" with the error as tooltip', async () => {
  const { page } = await open({
    get_settings: settings(),
    update_status: { current: '0.2.3', available: { version: '0.3.0', notes: null } },
    install_update: { defer: true },
  });
  const button = page.locator('.footer-button.update');
  await waitFor(() => button.isVisible(), { message: 'update button' });
  assert.equal(await button.getAttribute('title'), 'Instalar a versão 0.3.0');
  await button.click();
  assert.equal(await button.textContent(), 'Atualizando…');
  assert.equal(await button.isDisabled(), true);
  await release(page, 'install_update', null, 'assinatura inválida');
  await waitFor(async () => (await button.textContent()) === 'Tentar de novo', { message: 'retry text' });
  assert.equal(await button.getAttribute('title'), 'assinatura inválida');
  assert.equal(await button.isDisabled(), false);
  await page.close();
});

test('at rest nothing moves: no endless animation once the page has settled, and none at all with animations off', async () => {
  const endless = (page) =>
    page.evaluate(() =>
      document
        .getAnimations()
        .filter((a) => a.playState === 'running' && a.effect?.getTiming().iterations === Infinity)
        .map((a) => a.animationName || a.effect?.target?.className || 'animation'),
    );
  // Live data (updated a minute ago), the state the popover rests in between refreshes.
  const { page } = await open({ get_snapshots: [snap('claude'), snap('codex')], get_settings: settings() });
  await waitFor(async () => (await page.locator('.last-update.live').count()) === 1, { message: 'live data' });
  assert.deepEqual(await endless(page), [], 'no animation repeats for ever while nothing changes');
  await page.close();

  const still = await open({ get_snapshots: [snap('claude')], get_settings: settings({ widgetMotion: false }) });
  await waitFor(async () => (await still.page.locator('.frame.still').count()) === 1, { message: 'the still frame' });
  await sleep(100);
  const running = await still.page.evaluate(() => document.getAnimations().filter((a) => a.playState === 'running').length);
  assert.equal(running, 0, 'with the animations switched off nothing runs');
  await still.page.close();
});

test('the settings open at their top, wherever the dashboard was scrolled to', async () => {
  const many = ['claude', 'codex', 'antigravity', 'grok', 'kimi'];
  const { page } = await open({ get_snapshots: many.map((id) => snap(id)), get_settings: settings({ enabled: many }) },
    { reducedMotion: 'reduce' });
  await waitFor(async () => (await cardIds(page)).length === 5, { message: 'five cards' });
  const scrolled = await page.evaluate(() => {
    const middle = document.querySelector('.frame-middle');
    middle.scrollTop = middle.scrollHeight;
    return middle.scrollTop;
  });
  assert.ok(scrolled > 100, `the dashboard scrolls (${scrolled})`);
  await page.locator('.icon-button[aria-label="Configurações"]').click();
  await page.locator('.settings').waitFor();
  assert.equal(await page.evaluate(() => document.querySelector('.frame-middle').scrollTop), 0);
  await page.close();
});

test('a window that cannot show what is behind it gets square, opaque corners, and follows a change', async () => {
  const { page } = await open({ get_snapshots: [snap('claude')], get_settings: settings(),
    update_status: { current: '0.2.3', available: null, seeThrough: false } }, { reducedMotion: 'reduce' });
  await waitFor(async () => (await page.evaluate(() => document.documentElement.dataset.corners)) === 'square',
    { message: 'square corners' });
  const style = () => page.evaluate(() => ({
    radius: getComputedStyle(document.querySelector('.frame')).borderTopLeftRadius,
    background: getComputedStyle(document.body).backgroundColor,
  }));
  // The attribute lands a frame before the style that follows it.
  await waitFor(async () => (await style()).radius === '0px', { message: 'the square frame' });
  const square = await style();
  assert.equal(square.radius, '0px');
  assert.notEqual(square.background, 'rgba(0, 0, 0, 0)');
  await emit(page, 'window-shape', { seeThrough: true });
  await waitFor(async () => (await style()).radius !== '0px', { message: 'rounded again' });
  assert.equal((await style()).background, 'rgba(0, 0, 0, 0)');
  await page.close();
});
