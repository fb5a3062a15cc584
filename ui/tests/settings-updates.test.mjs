// Settings view: the "salvo" badge, the release notes ("Novidades") and the update row ("Sobre").
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { isDeepStrictEqual } from 'node:util';
import { chromium } from 'playwright-core';
import { calls, emit, release, waitFor } from './harness.mjs';
import { openSettings, saves, sharedBrowser } from './settings-fixtures.mjs';

const env = sharedBrowser();

const releases = ['0.2.3', '0.2.2', '0.2.1', '0.2.0', '0.1.1', '0.1.0'];

test('"salvo" appears after each successful save, replays on the next one and again on reopening', async () => {
  const { page } = await openSettings(env.context, env.url);
  const badge = page.locator('.settings-top .saved');
  assert.equal(await badge.count(), 0, 'nothing saved yet');

  await page.getByRole('switch', { name: 'Alerta de uso no ícone' }).click();
  await badge.waitFor();
  assert.equal((await badge.textContent()).trim(), 'salvo');
  const style = await badge.evaluate((el) => {
    const s = getComputedStyle(el);
    return [s.color, s.fontSize, s.animationDuration];
  });
  // The light theme's deeper green (#1c7430): #34c759 reads at 2.1:1 on the light frame.
  assert.deepEqual(style, ['rgb(28, 116, 48)', '11.5px', '1.8s']);

  // A second save puts a fresh badge in place, so its animation starts over.
  await badge.evaluate((el) => (el.dataset.first = '1'));
  await page.getByRole('switch', { name: 'Iniciar com o Windows' }).click();
  await waitFor(async () => (await badge.count()) === 1 && (await badge.getAttribute('data-first')) === null, { message: 'a new badge' });

  await page.getByRole('button', { name: 'Voltar ao painel' }).click();
  await page.getByRole('button', { name: 'Configurações', exact: true }).click();
  await badge.waitFor();
  await page.close();
});

test('with reduced motion "salvo" still shows after a save, then goes', async () => {
  const { page } = await openSettings(env.context, env.url, { reducedMotion: 'reduce' });
  await page.getByRole('switch', { name: 'Iniciar com o Windows' }).click();
  const badge = page.locator('.settings-top .saved');
  await badge.waitFor();
  assert.equal(await badge.evaluate((el) => getComputedStyle(el).opacity), '1');
  await badge.waitFor({ state: 'detached', timeout: 4000 });
  await page.close();
});

test('a failed save keeps the change on screen and shows no "salvo"', async () => {
  const { page } = await openSettings(env.context, env.url, { answers: { save_settings: { error: 'Acesso negado.' } } });
  const sw = page.getByRole('switch', { name: 'Iniciar com o Windows' });
  await sw.click();
  await waitFor(async () => (await saves(page)).length === 1, { message: 'save sent' });
  await page.waitForTimeout(150);
  assert.equal(await sw.getAttribute('aria-checked'), 'true');
  assert.equal(await page.locator('.saved').count(), 0);
  await page.close();
});

test('release notes: newest open, "instalada" only on the installed version, dates at local noon in any time zone', async () => {
  // Kiritimati is 14 hours ahead of UTC, Pago Pago 11 behind: a date read as UTC midnight would move.
  const zoned = await chromium.launch({
    executablePath: process.env.METERLY_CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu'],
  });
  for (const timezoneId of ['Pacific/Kiritimati', 'Pacific/Pago_Pago']) {
    const context = await zoned.newContext({ timezoneId, locale: 'pt-BR', viewport: { width: 360, height: 640 } });
    const { page } = await openSettings(context, env.url, { answers: { update_status: { current: '0.2.1', available: null } } });
    const summaries = page.locator('.release-summary');
    const rows = await summaries.evaluateAll((els) =>
      els.map((el) => ({
        version: el.querySelector('.release-version').textContent,
        installed: el.querySelector('.installed')?.textContent ?? null,
        date: el.querySelector('.release-date').textContent,
        expanded: el.getAttribute('aria-expanded'),
      })),
    );
    assert.deepEqual(
      rows,
      releases.map((version, i) => ({
        version,
        installed: version === '0.2.1' ? 'instalada' : null,
        date: i === 0 ? '30 de out.' : '28 de out.',
        expanded: String(i === 0),
      })),
      timezoneId,
    );
    await context.close();
  }
  await zoned.close();
});

test('release entries open and close on their own; the open body lists its notes', async () => {
  const { page } = await openSettings(env.context, env.url);
  const entry = (version) => page.locator('.release', { has: page.locator('.release-version', { hasText: version }) });
  const notes = (version) => entry(version).locator('.release-notes li').allTextContents();

  assert.equal((await notes('0.2.3')).length, 3);
  assert.match((await notes('0.2.3'))[0], /anel fino/);
  assert.deepEqual(await notes('0.2.2'), []);

  await entry('0.2.0').locator('.release-summary').click();
  assert.equal(await entry('0.2.0').locator('.release-summary').getAttribute('aria-expanded'), 'true');
  assert.equal(
    (await notes('0.2.0'))[0],
    'Modelos por IA: no fim de cada card, "Modelos · 7 dias" mostra a fatia, os tokens e o custo de cada modelo (Claude e ChatGPT).',
  );
  await entry('0.2.3').locator('.release-summary').click();
  assert.deepEqual(await notes('0.2.3'), []);
  assert.equal((await notes('0.2.0')).length, 4, 'the other entry stays open');
  await page.close();
});

// The "Sobre" row: its title, line, tooltip and button.
async function about(page) {
  return page.locator('.settings-section', { has: page.locator('h2', { hasText: 'Sobre' }) }).evaluate((section) => {
    const line = section.querySelector('.update-line');
    const button = section.querySelector('button');
    return {
      title: section.querySelector('.row-title').textContent,
      line: line.textContent,
      tooltip: line.getAttribute('title') || null,
      button: button.textContent,
      primary: button.classList.contains('button-primary'),
      disabled: button.disabled,
      spinner: !!button.querySelector('.spinner'),
    };
  });
}

test('"Sobre" follows a check that finds nothing, one that fails, one that finds a version, and an install', async () => {
  const { page } = await openSettings(env.context, env.url, {
    answers: { check_update: { defer: true }, install_update: { defer: true } },
  });
  const button = () => page.locator('.settings-section', { has: page.locator('h2', { hasText: 'Sobre' }) }).getByRole('button');
  const idle = { title: 'Meterly 0.2.3', tooltip: null, primary: false, spinner: false, disabled: false };
  const checkingState = { ...idle, line: 'Verificando…', button: 'Verificar', disabled: true, spinner: true };

  // [what happens, the row afterwards]
  const steps = [
    [async () => {}, { ...idle, line: 'Verifica sozinho ao abrir e a cada 6\u00a0h', button: 'Verificar' }],
    [() => button().click(), checkingState],
    [() => release(page, 'check_update', null), { ...idle, line: 'Você está na versão mais recente', button: 'Verificar' }],
    [() => button().click(), checkingState],
    [() => release(page, 'check_update', null, 'Falha de rede'), { ...idle, line: 'Não foi possível verificar. Tente de novo.', tooltip: 'Falha de rede', button: 'Tentar de novo' }],
    [() => button().click(), { ...checkingState, tooltip: null }],
    [() => release(page, 'check_update', { version: '0.3.0', notes: 'Novo' }), { ...idle, line: 'Nova versão 0.3.0 disponível', button: 'Atualizar', primary: true }],
    [() => button().click(), { ...idle, line: 'Baixando e instalando…', button: 'Atualizar', primary: true, disabled: true }],
    [() => release(page, 'install_update', null, 'Assinatura inválida'), { ...idle, line: 'Nova versão 0.3.0 disponível', button: 'Atualizar', primary: true }],
  ];
  for (const [i, [act, expected]] of steps.entries()) {
    await act();
    await waitFor(async () => isDeepStrictEqual(await about(page), expected), { message: `step ${i}` }).catch(() => {});
    assert.deepEqual(await about(page), expected, `step ${i}`);
  }
  assert.equal((await calls(page, 'check_update')).length, 3);
  assert.equal((await calls(page, 'install_update')).length, 1);
  await page.close();
});

test('the settings name the diagnostic log file the host gives, whole and selectable, and nothing without one', async () => {
  const file = 'C:\\Users\\ana.souza\\AppData\\Local\\Meterly\\meterly.log';
  const { page } = await openSettings(env.context, env.url, {
    answers: { update_status: { current: '0.2.3', available: null, logFile: file } },
  });
  const shown = page.locator('.log-file');
  await shown.waitFor();
  assert.equal(await shown.textContent(), file);
  assert.equal(await shown.evaluate((el) => getComputedStyle(el).userSelect), 'text');
  const box = await shown.boundingBox();
  assert.ok(box.x >= 0 && box.x + box.width <= 360, `inside the popover (${JSON.stringify(box)})`);
  assert.equal(await page.getByText('Registro de diagnóstico').count(), 1);
  await page.close();
  const { page: without } = await openSettings(env.context, env.url, { answers: { update_status: { current: '0.2.3', available: null } } });
  await without.locator('.update-line').waitFor();
  assert.equal(await without.locator('.log-file').count(), 0);
  await without.close();
});

test('an update announced by the host shows at once; an unknown version leaves the name alone and no badge', async () => {
  const { page } = await openSettings(env.context, env.url, { answers: { update_status: { current: '', available: null } } });
  assert.equal((await about(page)).title, 'Meterly');
  assert.equal(await page.locator('.installed').count(), 0);
  await emit(page, 'update-available', { version: '0.2.4', notes: null });
  await waitFor(async () => (await about(page)).line === 'Nova versão 0.2.4 disponível', { message: 'announced version' });
  assert.equal((await about(page)).button, 'Atualizar');
  await page.close();
});

test('on Linux the settings name no Windows feature: the session starts it, the desktop sets the theme, no tray promotion', async () => {
  const words = async (answers) => {
    const { page } = await openSettings(env.context, env.url, { answers });
    await page.locator('.update-line').waitFor();
    await waitFor(async () => (await page.locator('section[aria-labelledby="settings-tray"] .row-title').count()) > 0, { message: 'tray rows' });
    const seen = {
      rows: await page.locator('section[aria-labelledby="settings-tray"] .row-title').allTextContents(),
      theme: await page.locator('section[aria-labelledby="settings-look"] .row-line').first().textContent(),
    };
    await page.close();
    return seen;
  };
  const linux = await words({ update_status: { current: '0.2.3', available: null, platform: 'linux' } });
  assert.deepEqual(linux.rows, ['Alerta de uso no ícone', 'Avisos na área de trabalho', 'Iniciar com a sessão']);
  assert.equal(linux.theme, 'Sistema segue o modo claro ou escuro da área de trabalho.');
  const windows = await words({ update_status: { current: '0.2.3', available: null, platform: 'windows' } });
  assert.deepEqual(windows.rows, ['Sempre visível na bandeja', 'Alerta de uso no ícone', 'Avisos na área de trabalho',
    'Iniciar com o Windows']);
  assert.equal(windows.theme, 'Sistema segue o modo claro ou escuro do Windows.');
});
