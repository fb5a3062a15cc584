// Settings view at the popover's width in both themes: nothing sticks out or is cut, and screenshots for
// review in build/ui-screenshots/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshotPath, waitFor } from './harness.mjs';
import { WIN_CLAUDE, WSL_CLAUDE, found, group, missing, openSettings, settingsRecord, sharedBrowser } from './settings-fixtures.mjs';

const env = sharedBrowser();

// A busy screen: two folders found, a login missing (panel open with its hint), a long saved path of
// another folder, a service switched off, rotation shown and an update available.
const groups = [
  group('claude', 'Claude', [found('Windows', WIN_CLAUDE), found('WSL: Ubuntu', WSL_CLAUDE)]),
  group('codex', 'ChatGPT', [missing('WSL: Ubuntu-24.04', '\\\\wsl.localhost\\Ubuntu-24.04\\root\\.codex')], 'Instale o Codex CLI e rode `codex login` com a conta do ChatGPT.'),
  group('antigravity', 'Antigravity', []),
  group('grok', 'Grok', [found('Windows', 'C:\\Users\\ana\\.grok')]),
  group('kimi', 'Kimi', [found('WSL: Ubuntu', '\\\\wsl.localhost\\Ubuntu\\root\\.kimi-code')]),
];
const settings = (theme) =>
  settingsRecord({
    enabled: ['claude', 'codex', 'grok', 'kimi'],
    favorites: ['claude', 'grok', 'antigravity'],
    sources: { grok: '\\\\wsl.localhost\\Ubuntu-24.04\\home\\usuario-com-nome-comprido\\projetos\\config\\.grok' },
    theme,
  });

// Elements of the view that reach outside it, and text boxes whose text is wider than the box.
function layoutProblems() {
  const view = document.querySelector('.settings');
  const edge = view.getBoundingClientRect();
  const problems = [];
  for (const el of view.querySelectorAll('*')) {
    const r = el.getBoundingClientRect();
    if (r.width === 0 || getComputedStyle(el).visibility === 'hidden') continue;
    if (r.left < edge.left - 0.5 || r.right > edge.right + 0.5) problems.push(`outside: ${el.className || el.tagName} ${Math.round(r.left)}..${Math.round(r.right)}`);
    const hasText = [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
    if (hasText && el.scrollWidth > el.clientWidth + 1 && el.tagName !== 'svg') problems.push(`cut: ${el.className || el.tagName} "${el.textContent.trim().slice(0, 30)}"`);
  }
  return problems;
}

for (const theme of ['light', 'dark']) {
  test(`settings view at 360 px in the ${theme} theme: nothing outside the view or cut`, async () => {
    const { page, errors } = await openSettings(env.context, env.url, {
      settings: settings(theme),
      groups,
      answers: { update_status: { current: '0.2.3', available: { version: '0.2.4', notes: 'Correções' } } },
      viewport: { width: 360, height: 2200 },
      colorScheme: theme,
    });
    await page.getByRole('switch', { name: 'Ligar Kimi' }).click(); // a save, so the badge shows
    await page.locator('.service', { hasText: 'Claude' }).locator('.status').click();
    await page.waitForSelector('.saved');
    await page.mouse.move(1, 1000); // no hover highlight in the pictures
    await page.waitForTimeout(350); // entrance and panel animations
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), theme);
    assert.deepEqual(await page.evaluate(layoutProblems), []);
    const width = await page.locator('.frame').evaluate((el) => el.getBoundingClientRect().width);
    assert.equal(width, 360);
    await page.locator('.frame').screenshot({ path: screenshotPath(`settings-${theme}.png`) });
    // The popover as it opens: at most 640 px high, the view scrolling inside.
    await page.setViewportSize({ width: 360, height: 640 });
    await page.waitForTimeout(150);
    await page.screenshot({ path: screenshotPath(`settings-${theme}-popover.png`) });
    assert.deepEqual(errors, []);
    await page.close();
  });
}

test('the path field shows its whole placeholder at 360 px, and a path as long as it', async () => {
  // Saved paths that match no folder open both panels with "Outro caminho…" chosen and the path form shown.
  const { page } = await openSettings(env.context, env.url, {
    settings: settingsRecord({ sources: { claude: 'D:\\logins\\.claude', codex: 'E:\\x' } }),
    viewport: { width: 360, height: 1400 },
  });
  const fields = page.getByRole('textbox', { name: 'Caminho da pasta' });
  await waitFor(async () => (await fields.count()) === 2, { message: 'two path forms' });
  for (const field of await fields.all()) {
    const placeholder = await field.getAttribute('placeholder');
    assert.equal(placeholder, '\\\\wsl.localhost\\Ubuntu\\home\\voce\\.codex');
    const fit = await field.evaluate((el) => {
      const style = getComputedStyle(el);
      const shown = getComputedStyle(el, '::placeholder');
      const ctx = document.createElement('canvas').getContext('2d');
      ctx.font = `${shown.fontStyle} ${shown.fontWeight} ${shown.fontSize} ${shown.fontFamily}`;
      const room = el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      return { text: ctx.measureText(el.placeholder).width, room };
    });
    assert.ok(fit.text <= fit.room, `placeholder ${fit.text.toFixed(1)} px in ${fit.room} px`);
    // The same text typed in: the field does not scroll.
    await field.fill(placeholder);
    assert.deepEqual(await field.evaluate((el) => [el.scrollWidth <= el.clientWidth, el.scrollLeft]), [true, 0]);
    await field.fill('');
  }
  assert.deepEqual(await page.evaluate(layoutProblems), []);
  await page.close();
});
