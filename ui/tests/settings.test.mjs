// Settings view: every control saves the whole record with one field replaced; where each service's login
// is read from (status texts, folder panels, the path form); placeholders; preview mode.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPreview, release, waitFor } from './harness.mjs';
import {
  WIN_CLAUDE,
  WSL_CLAUDE,
  found,
  group,
  missing,
  openSettings,
  radio,
  saves,
  serviceBlock,
  settingsRecord,
  standardGroups,
  sharedBrowser,
} from './settings-fixtures.mjs';

const env = sharedBrowser();

test('every control saves the whole record with only its own field changed, keeping fields the page does not know', async () => {
  const initial = settingsRecord({
    enabled: ['claude', 'codex'],
    favorites: ['claude', 'codex', 'grok'],
    sources: { claude: WIN_CLAUDE },
    pinned: 'kimi',
    futureOption: { nested: [1, 'two'] },
  });
  const { page, errors } = await openSettings(env.context, env.url, { settings: initial });
  const claude = serviceBlock(page, 'Claude');
  const sw = (name) => page.getByRole('switch', { name, exact: true });

  // [what the user does, the field it must change, the value expected]; null field: nothing is saved.
  const steps = [
    ['rotation 15 s', () => radio(page, '15 segundos').click(), 'rotateSecs', 15],
    ['theme dark', () => radio(page, 'Escuro').click(), 'theme', 'dark'],
    ['widget motion off', () => sw('Animações').click(), 'widgetMotion', false],
    ['widget off', () => sw('Mostrar na barra de tarefas').click(), 'widget', false],
    ['widget on', () => sw('Mostrar na barra de tarefas').click(), 'widget', true],
    ['tray icon not pinned', () => sw('Sempre visível na bandeja').click(), 'trayPinned', false],
    ['usage alert off', () => sw('Alerta de uso no ícone').click(), 'alert', false],
    ['desktop notifications off', () => sw('Avisos na área de trabalho').click(), 'notify', false],
    ['desktop notifications on', () => sw('Avisos na área de trabalho').click(), 'notify', true],
    ['start with Windows', () => sw('Iniciar com o Windows').click(), 'autostart', true],
    ['switch Grok on (appended)', () => sw('Ligar Grok').click(), 'enabled', ['claude', 'codex', 'grok']],
    ['switch ChatGPT off', () => sw('Ligar ChatGPT').click(), 'enabled', ['claude', 'grok']],
    ['Claude no longer a favourite', () => page.getByRole('button', { name: 'Mostrar Claude no widget' }).click(), 'favorites', ['codex', 'grok']],
    ['Claude a favourite again (at the end)', () => page.getByRole('button', { name: 'Mostrar Claude no widget' }).click(), 'favorites', ['codex', 'grok', 'claude']],
    ['open Claude folders', () => claude.getByRole('button', { name: /Windows/ }).click(), null],
    ['Claude folder in WSL', () => radio(claude, 'WSL: Ubuntu').click(), 'sources', { claude: WSL_CLAUDE }],
    ['Claude automatic', () => radio(claude, 'Automático').click(), 'sources', {}],
    ['Claude other path chosen', () => radio(claude, 'Outro caminho…').click(), null],
    ['Claude other path typed', () => claude.getByRole('textbox', { name: 'Caminho da pasta' }).fill('  D:\\logins\\.claude  '), null],
    ['Claude other path used (trimmed)', () => claude.getByRole('button', { name: 'Usar' }).click(), 'sources', { claude: 'D:\\logins\\.claude' }],
  ];

  let previous = initial;
  for (const [what, act, field, value] of steps) {
    const before = (await saves(page)).length;
    await act();
    if (field === null) {
      await page.waitForTimeout(100);
      assert.equal((await saves(page)).length, before, `${what}: nothing is saved`);
      continue;
    }
    const all = await waitFor(async () => {
      const list = await saves(page);
      return list.length > before && list;
    }, { message: what });
    assert.equal(all.length, before + 1, `${what}: exactly one save`);
    const sent = all.at(-1);
    assert.deepEqual(sent, { ...previous, [field]: value }, `${what}: whole record with ${field} replaced`);
    previous = sent;
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('status text, folders-found text and which panels open, per service', async () => {
  const winGrok = 'C:\\Users\\ana\\.grok';
  const wslGrok = '\\\\wsl.localhost\\Debian\\home\\ana\\.grok';
  const groups = [
    // two found, nothing saved: automatic, both labels
    group('claude', 'Claude', [found('Windows', WIN_CLAUDE), found('WSL: Ubuntu', WSL_CLAUDE)]),
    // the saved path is one of the candidates: its label
    group('codex', 'ChatGPT', [found('Windows', 'C:\\Users\\ana\\.codex'), found('WSL: Ubuntu', 'U:\\codex')]),
    // a saved path that no candidate has: "other", its panel open with the path shown
    group('antigravity', 'Antigravity', [found('Windows', 'C:\\Users\\ana\\.gemini')]),
    // the saved candidate has no login while another has: the saved one's label, the panel closed
    group('grok', 'Grok', [found('Windows', winGrok), missing('WSL: Debian', wslGrok)]),
    // only a folder without login: "Login não encontrado", panel open with the install hint
    group('kimi', 'Kimi', [missing('Windows', 'C:\\Users\\ana\\.kimi-code')], 'Instale o Kimi Code e rode `kimi login`.'),
  ];
  const settings = settingsRecord({
    enabled: ['claude', 'codex', 'antigravity', 'grok', 'kimi'],
    sources: { codex: 'U:\\codex', antigravity: 'E:\\\\gemini-home', grok: wslGrok },
  });
  const { page } = await openSettings(env.context, env.url, { settings, groups });

  const cases = [
    { name: 'Claude', status: 'Windows · WSL: Ubuntu', open: false, hot: false },
    { name: 'ChatGPT', status: 'WSL: Ubuntu', open: false, hot: false },
    { name: 'Antigravity', status: 'Outro caminho', open: true, hot: false, checked: 'Outro caminho…', savedPath: 'E:\\\\gemini-home', note: '1 pasta encontrada' },
    { name: 'Grok', status: 'WSL: Debian', open: false, hot: false },
    { name: 'Kimi', status: 'Login não encontrado', open: true, hot: true, checked: 'Automático', note: '0 pastas encontradas', hint: 'Instale o Kimi Code e rode `kimi login`.' },
  ];
  const hot = await page.evaluate(() => {
    const probe = document.createElement('span');
    probe.style.color = 'var(--hot)';
    document.querySelector('.settings').append(probe);
    const c = getComputedStyle(probe).color;
    probe.remove();
    return c;
  });
  for (const c of cases) {
    const block = serviceBlock(page, c.name);
    const status = block.locator('.status');
    assert.equal((await status.locator('.status-text').textContent()).trim(), c.status, `${c.name} status`);
    assert.equal(await status.getAttribute('aria-expanded'), String(c.open), `${c.name} expanded`);
    assert.equal(await block.locator('.folder-panel').count(), c.open ? 1 : 0, `${c.name} panel`);
    const color = await status.evaluate((el) => getComputedStyle(el).color);
    assert.equal(color === hot, c.hot, `${c.name} status colour`);
    if (!c.open) continue;
    const panel = block.locator('.folder-panel');
    assert.equal(await panel.getAttribute('id'), await status.getAttribute('aria-controls'));
    assert.equal(await radio(panel, c.checked).getAttribute('aria-checked'), 'true', `${c.name} checked option`);
    assert.equal((await radio(panel, 'Automático').locator('.radio-note').textContent()).trim(), c.note);
    assert.equal(await panel.locator('.saved-path').count(), c.savedPath ? 1 : 0);
    if (c.savedPath) {
      assert.equal(await panel.locator('.saved-path').textContent(), c.savedPath);
      assert.equal(await panel.getByRole('textbox', { name: 'Caminho da pasta' }).inputValue(), '', 'path field starts empty');
    }
    assert.equal(await panel.locator('.hint').count(), c.hint ? 1 : 0, `${c.name} hint`);
    if (c.hint) assert.equal(await panel.locator('.hint').textContent(), c.hint);
  }

  // A folder without login is listed, noted "sem login" and cannot be chosen.
  const kimiWindows = radio(serviceBlock(page, 'Kimi'), 'Windows');
  assert.equal(await kimiWindows.isDisabled(), true);
  assert.equal((await kimiWindows.locator('.radio-note').textContent()).trim(), 'sem login');
  await page.close();
});

test('"Outro caminho…" then "Automático" without using a path removes the saved folder', async () => {
  const settings = settingsRecord({ sources: { claude: WIN_CLAUDE, codex: 'X:\\keep' }, futureOption: 7 });
  const { page } = await openSettings(env.context, env.url, { settings });
  const claude = serviceBlock(page, 'Claude');
  await claude.locator('.status').click();
  const panel = claude.locator('.folder-panel');
  assert.equal(await radio(panel, 'Windows').getAttribute('aria-checked'), 'true');
  assert.equal(await panel.locator('.saved-path').textContent(), WIN_CLAUDE);

  await radio(panel, 'Outro caminho…').click();
  assert.equal(await radio(panel, 'Outro caminho…').getAttribute('aria-checked'), 'true');
  // The saved folder is still one of the candidates, so the status keeps naming it.
  assert.equal((await claude.locator('.status-text').textContent()).trim(), 'Windows');
  assert.equal(await panel.getByRole('textbox', { name: 'Caminho da pasta' }).count(), 1);
  assert.deepEqual(await saves(page), [], 'choosing "Outro caminho…" saves nothing');

  await radio(panel, 'Automático').click();
  const [sent] = await waitFor(() => saves(page), { message: 'save' });
  assert.deepEqual(sent, { ...settings, sources: { codex: 'X:\\keep' } });
  assert.equal(await panel.getByRole('textbox', { name: 'Caminho da pasta' }).count(), 0, 'the form goes away');
  assert.equal(await panel.locator('.saved-path').count(), 0, 'no saved path under automatic');
  await page.close();
});

test('a path made of blanks cannot be used; Enter in the field uses a real one', async () => {
  const { page } = await openSettings(env.context, env.url);
  const codex = serviceBlock(page, 'ChatGPT');
  await codex.locator('.status').click();
  await radio(codex, 'Outro caminho…').click();
  const field = codex.getByRole('textbox', { name: 'Caminho da pasta' });
  const use = codex.getByRole('button', { name: 'Usar' });
  assert.equal(await field.getAttribute('placeholder'), '\\\\wsl.localhost\\Ubuntu\\home\\voce\\.codex');
  assert.equal(await field.getAttribute('spellcheck'), 'false');

  for (const text of ['', '   ', '\t \t']) {
    await field.fill(text);
    assert.equal(await use.isDisabled(), true, `disabled for ${JSON.stringify(text)}`);
    await field.press('Enter');
  }
  await page.waitForTimeout(100);
  assert.deepEqual(await saves(page), [], 'blank paths are never saved');

  await field.fill(' \\\\wsl$\\Ubuntu\\root\\.codex ');
  assert.equal(await use.isDisabled(), false);
  await field.press('Enter');
  const [sent] = await waitFor(() => saves(page), { message: 'save' });
  assert.deepEqual(sent.sources, { codex: '\\\\wsl$\\Ubuntu\\root\\.codex' });
  // The saved path matches no candidate: the choice stays on "Outro caminho…" and the path is shown.
  assert.equal(await radio(codex, 'Outro caminho…').getAttribute('aria-checked'), 'true');
  assert.equal(await codex.locator('.saved-path').textContent(), '\\\\wsl$\\Ubuntu\\root\\.codex');
  await page.close();
});

test('the status button opens one panel at a time and closes its own', async () => {
  const { page } = await openSettings(env.context, env.url, {
    settings: settingsRecord({ enabled: ['claude', 'codex', 'kimi'] }),
  });
  const status = (name) => serviceBlock(page, name).locator('.status');
  const expanded = async () =>
    Object.fromEntries(
      await Promise.all(['Claude', 'ChatGPT', 'Kimi'].map(async (n) => [n, await status(n).getAttribute('aria-expanded')])),
    );
  assert.deepEqual(await expanded(), { Claude: 'false', ChatGPT: 'false', Kimi: 'false' });
  await status('Claude').click();
  assert.deepEqual(await expanded(), { Claude: 'true', ChatGPT: 'false', Kimi: 'false' });
  await status('Kimi').click();
  assert.deepEqual(await expanded(), { Claude: 'false', ChatGPT: 'false', Kimi: 'true' });
  await status('Kimi').click();
  assert.deepEqual(await expanded(), { Claude: 'false', ChatGPT: 'false', Kimi: 'false' });
  assert.equal(await page.locator('.folder-panel').count(), 0);
  await page.close();
});

test('a service without login, once switched on, shows it in red with its panel and install hint', async () => {
  const settings = settingsRecord({ enabled: ['claude'], favorites: ['claude'] });
  const { page } = await openSettings(env.context, env.url, { settings });
  const block = serviceBlock(page, 'Antigravity');
  assert.equal((await block.locator('.off-text').textContent()).trim(), 'Desligada');
  assert.equal(await block.locator('.status').count(), 0);
  assert.equal(await block.locator('.folder-panel').count(), 0, 'no panel while switched off');

  await page.getByRole('switch', { name: 'Ligar Antigravity' }).click();
  assert.equal(await block.locator('.off-text').count(), 0);
  assert.equal((await block.locator('.status-text').textContent()).trim(), 'Login não encontrado');
  assert.equal(await block.locator('.status').getAttribute('aria-expanded'), 'true');
  assert.equal(await block.locator('.folder-panel .hint').textContent(), 'Instale a ferramenta de Antigravity.');
  await page.close();
});

test('switching a favourite off hides its star, keeps it a favourite and updates the widget line', async () => {
  const settings = settingsRecord({ enabled: ['claude', 'codex'], favorites: ['codex'] });
  const { page } = await openSettings(env.context, env.url, { settings });
  const star = page.locator('.fav', { has: page.locator('svg') }).and(page.locator('[aria-label="Mostrar ChatGPT no widget"]'));
  const widgetLine = page.locator('.row', { hasText: 'Mostrar na barra de tarefas' }).locator('.row-line');
  assert.equal(await star.getAttribute('aria-pressed'), 'true');
  assert.equal(await star.isVisible(), true);
  assert.equal(await widgetLine.textContent(), '% usado e tempo até renovar');

  await page.getByRole('switch', { name: 'Ligar ChatGPT' }).click();
  const [sent] = await waitFor(() => saves(page), { message: 'save' });
  assert.deepEqual(sent.favorites, ['codex'], 'still a favourite');
  assert.equal(await star.isVisible(), false);
  assert.equal(await star.getAttribute('tabindex'), '-1');
  assert.equal(await page.getByRole('button', { name: 'Mostrar ChatGPT no widget' }).count(), 0, 'gone from the accessibility tree');
  assert.equal(await widgetLine.textContent(), 'Marque ★ em uma IA ligada');
  await page.close();
});

test('five shimmering placeholder rows until the folders arrive; each opening asks again', async () => {
  const { page } = await openSettings(env.context, env.url, { answers: { detect_sources: { defer: true } } });
  const group = page.locator('.settings-section').first().locator('.group');
  assert.equal(await group.locator('.placeholder-row').count(), 5);
  assert.equal(await group.getAttribute('aria-busy'), 'true');
  const delays = await group.locator('.placeholder-bar').evaluateAll((bars) => bars.map((b) => getComputedStyle(b).animationDelay));
  assert.deepEqual(delays, ['0s', '0.09s', '0.18s', '0.27s', '0.36s']);

  await release(page, 'detect_sources', standardGroups());
  await page.waitForSelector('.settings .service');
  assert.equal(await group.locator('.placeholder-row').count(), 0);
  assert.deepEqual(
    await page.locator('.service-name').allTextContents(),
    ['Claude', 'ChatGPT', 'Antigravity', 'Grok', 'Kimi'],
  );

  // Back and in again: the earlier answer stays on screen while the new one is pending.
  await page.getByRole('button', { name: 'Voltar ao painel' }).click();
  await page.getByRole('button', { name: 'Configurações', exact: true }).click();
  assert.equal(await page.locator('.settings .service').count(), 5);
  await page.close();
});

test('preview mode: one WSL folder per service, and a change shows "salvo"', async () => {
  const { page, errors } = await openPreview(env.context, env.url);
  await page.getByRole('button', { name: 'Configurações', exact: true }).click();
  await page.waitForSelector('.settings .service');
  assert.deepEqual(
    await page.locator('.status-text').allTextContents(),
    ['WSL: Ubuntu', 'WSL: Ubuntu', 'WSL: Ubuntu', 'WSL: Ubuntu', 'WSL: Ubuntu'],
  );
  const kimi = serviceBlock(page, 'Kimi');
  await kimi.locator('.status').click();
  assert.equal(await radio(kimi, 'WSL: Ubuntu').count(), 1);
  assert.equal((await radio(kimi, 'Automático').locator('.radio-note').textContent()).trim(), '1 pasta encontrada');

  await page.getByRole('switch', { name: 'Ligar Kimi' }).click();
  await page.waitForSelector('.saved');
  assert.equal((await kimi.locator('.off-text').textContent()).trim(), 'Desligada');
  assert.deepEqual(errors, []);
  await page.close();
});
