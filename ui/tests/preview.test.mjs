// Preview mode: the page without a host shows the sample, leaves the host's parts out, and fits 360 px
// in both themes without overflow or cut text. Screenshots go to build/ui-screenshots for a person to look at.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPreview, screenshotPath, sleep, useBrowser, waitFor } from './harness.mjs';

const env = useBrowser();

// Elements whose content is wider than their box, or that stick out of the frame.
function layoutProblems() {
  const frame = document.querySelector('.frame').getBoundingClientRect();
  const problems = [];
  for (const el of document.querySelectorAll('.frame *')) {
    const r = el.getBoundingClientRect();
    if (!r.width || !r.height) continue;
    const name = `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} "${(el.textContent || '').trim().slice(0, 30)}"`;
    if (r.right > frame.right + 0.5 || r.left < frame.left - 0.5) problems.push(`outside the frame: ${name}`);
    const style = getComputedStyle(el);
    const clips = style.overflowX !== 'visible' || style.textOverflow === 'ellipsis';
    if (clips && el.scrollWidth > el.clientWidth && !el.classList.contains('frame-middle')) problems.push(`cut: ${name}`);
  }
  return problems;
}

for (const scheme of ['light', 'dark']) {
  test(`preview mode in ${scheme}: five cards, no host parts, nothing cut at 360 px`, async () => {
    const { page, errors } = await openPreview(env.browser.context, env.server.url, { colorScheme: scheme });
    assert.equal(await page.locator('.card').count(), 5);
    assert.deepEqual(await page.$$eval('.card', (els) => els.map((e) => e.dataset.provider)), ['claude', 'codex', 'antigravity', 'grok', 'kimi']);
    assert.equal(await page.getByRole('button', { name: 'Sair' }).count(), 0);
    assert.ok(await page.isVisible('.activity'));
    assert.equal(await page.evaluate(() => document.title), 'Meterly');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'pt-BR');
    // Settings loaded at once: all five enabled, favourites Claude and ChatGPT.
    assert.deepEqual(await page.$$eval('.star-button[aria-pressed="true"]', (els) => els.map((e) => e.closest('.card').dataset.provider)), ['claude', 'codex']);
    // The animated numbers settle on the sample's values.
    await waitFor(async () => (await page.textContent('[data-provider="claude"] .gauge-number')) === '42', { message: 'settled number' });
    // The sample's five-hour and weekly windows with a reset time show their pace.
    assert.equal(await page.locator('.meter-mark').count(), 9);
    assert.deepEqual(await page.$$eval('[data-provider="claude"] .pace', (els) => els.map((e) => e.textContent)), ['13% abaixo do ritmo', '10% acima do ritmo · esgota em ~2d 3h']);

    await page.keyboard.press('Escape');
    await sleep(700);
    assert.equal(await page.locator('.card').count(), 5, 'Escape does nothing without a host');
    assert.deepEqual(await page.evaluate(layoutProblems), []);
    assert.ok((await page.evaluate(() => document.documentElement.scrollWidth)) <= 360);

    await page.screenshot({ path: screenshotPath(`preview-${scheme}-360.png`) });
    // The whole content, as the window would show it if it were tall enough.
    const height = await page.evaluate(() => Math.ceil(document.querySelector('.frame-content').scrollHeight + 120));
    await page.setViewportSize({ width: 360, height });
    await sleep(300);
    assert.deepEqual(await page.evaluate(layoutProblems), []);
    await page.screenshot({ path: screenshotPath(`preview-${scheme}-360-full.png`) });
    assert.deepEqual(errors, [], 'no script errors or policy violations');
    await page.close();
  });
}

test('preview mode: models and activity by model fit too, and saved settings filter the sample', async () => {
  const { page, errors } = await openPreview(env.browser.context, env.server.url, {
    storage: { 'meterly.models.claude': '1', 'meterly.models.codex': '1', 'meterly.mix': 'modelo' },
  });
  await page.setViewportSize({ width: 360, height: 2400 });
  await sleep(700);
  assert.equal(await page.locator('#models-claude .model-row').count(), 3);
  assert.match(await page.textContent('.activity'), /Por modelo/);
  assert.deepEqual(await page.evaluate(layoutProblems), []);
  await page.screenshot({ path: screenshotPath('preview-light-360-models.png') });

  // Refresh answers with the sample; the header shows a recent update.
  await page.getByRole('button', { name: 'Atualizar', exact: true }).click();
  await waitFor(async () => (await page.locator('.refresh.spinning').count()) === 0, { message: 'refresh done' });
  assert.equal(await page.locator('.card').count(), 5);
  assert.match(await page.textContent('.last-update'), /^há \d+ min$/);

  // Switching a service off in settings removes it from the sample.
  await page.getByRole('button', { name: 'Configurações' }).click();
  await page.getByRole('switch', { name: 'Ligar Grok' }).click();
  await page.getByRole('button', { name: 'Configurações' }).click();
  await waitFor(async () => (await page.locator('.card').count()) === 4, { message: 'four cards' });
  assert.equal(await page.locator('[data-provider="grok"]').count(), 0);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the onboarding panel fits at 360 px in both themes', async () => {
  for (const scheme of ['light', 'dark']) {
    const { page } = await openPreview(env.browser.context, env.server.url, { colorScheme: scheme });
    await page.getByRole('button', { name: 'Configurações' }).click();
    for (const name of ['Claude', 'ChatGPT', 'Antigravity', 'Grok', 'Kimi']) await page.getByRole('switch', { name: `Ligar ${name}` }).click();
    await page.getByRole('button', { name: 'Configurações' }).click();
    await waitFor(async () => (await page.locator('.onboarding').count()) === 1, { message: 'onboarding' });
    await sleep(900);
    assert.deepEqual(await page.evaluate(layoutProblems), []);
    await page.setViewportSize({ width: 360, height: 320 });
    await page.screenshot({ path: screenshotPath(`onboarding-${scheme}-360.png`) });
    await page.close();
  }
});
