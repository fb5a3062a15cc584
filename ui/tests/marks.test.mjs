// One set of marks: every service mark the page shows is the image the taskbar widget draws, and the header's
// mark is the tray icon's image with the tray's bars, so a user can match a widget or tray icon to the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openPreview, openWithHost, useBrowser, waitFor } from './harness.mjs';
import { settings, snap } from './fixtures.mjs';

const env = useBrowser();
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const asset = (...parts) => fs.readFileSync(path.join(root, 'core', 'assets', ...parts));
const ids = ['claude', 'codex', 'antigravity', 'grok', 'kimi'];

// Every service mark on screen: its service and the bytes of the image its shape comes from.
async function marksOnScreen(page) {
  const found = await page.$$eval('.provider-mark', (els) =>
    els.map((el) => {
      const style = getComputedStyle(el);
      const mask = style.maskImage && style.maskImage !== 'none' ? style.maskImage : style.webkitMaskImage;
      const box = el.getBoundingClientRect();
      return { id: el.dataset.mark, mask, width: box.width, colour: style.backgroundColor };
    }),
  );
  return found.map((m) => {
    const data = /^url\("?data:image\/png;base64,([^")]+)"?\)$/.exec(m.mask ?? '');
    return { ...m, bytes: data ? Buffer.from(data[1], 'base64') : null };
  });
}

function assertWidgetImages(marks, where) {
  assert.ok(marks.length > 0, `marks in ${where}`);
  for (const m of marks) {
    assert.ok(ids.includes(m.id), `${where}: a known service (${m.id})`);
    assert.ok(m.bytes, `${where}: ${m.id} is drawn from an image, not its own drawing (${m.mask})`);
    assert.ok(m.bytes.equals(asset('marks', `${m.id}.png`)), `${where}: ${m.id} is core/assets/marks/${m.id}.png`);
  }
}

test('every service mark on the dashboard, the legend, the settings and the onboarding panel is the widget\'s image', async () => {
  const { page } = await openPreview(env.browser.context, env.server.url);
  const dashboard = await marksOnScreen(page);
  assertWidgetImages(dashboard, 'the dashboard');
  // One in each card and one per service in the activity legend; each filled with its service's colour.
  for (const id of ids) assert.ok(dashboard.filter((m) => m.id === id).length >= 2, `${id} on its card and in the legend`);
  const colours = await page.evaluate((list) => {
    const probe = document.createElement('span');
    document.body.append(probe);
    const out = Object.fromEntries(list.map((id) => [id, ((probe.style.color = `var(--${id})`), getComputedStyle(probe).color)]));
    probe.remove();
    return out;
  }, ids);
  for (const m of dashboard) assert.equal(m.colour, colours[m.id], `${m.id} in its own colour`);
  assert.deepEqual([...new Set(dashboard.filter((m) => m.width === 15).map((m) => m.id))], ids, 'card marks at 15 px');

  await page.getByRole('button', { name: 'Configurações' }).click();
  await page.waitForSelector('.settings .service-mark .provider-mark');
  const inSettings = await marksOnScreen(page);
  assertWidgetImages(inSettings, 'the settings view');
  assert.deepEqual(inSettings.map((m) => m.id), ids);
  await page.close();

  const onboarding = await openWithHost(env.browser.context, env.server.url, { get_settings: settings({ enabled: [] }) }, { reducedMotion: 'reduce' });
  await onboarding.page.waitForSelector('.onboarding .provider-mark');
  const inOnboarding = await marksOnScreen(onboarding.page);
  assertWidgetImages(inOnboarding, 'the onboarding panel');
  assert.deepEqual(inOnboarding.map((m) => m.id), ids);
  await onboarding.page.close();
});

// Draws the header's mark, at rest, the way the tray icon sits in its square, and reads back the pixels.
function drawHeaderMark({ side, golden }) {
  const svg = document.querySelector('.app-mark').cloneNode(true);
  const k = side / 269;
  const width = 195 * k;
  svg.setAttribute('width', String(width));
  svg.setAttribute('height', String(side));
  const text = new XMLSerializer().serializeToString(svg);
  const load = (src) =>
    new Promise((resolve, reject) => {
      const img = new Image();
      img.onload = () => resolve(img);
      img.onerror = () => reject(new Error(`could not load ${src.slice(0, 40)}`));
      img.src = src;
    });
  const pixels = (img, draw) => {
    const canvas = document.createElement('canvas');
    canvas.width = side;
    canvas.height = side;
    const ctx = canvas.getContext('2d');
    draw(ctx, img);
    return Array.from(ctx.getImageData(0, 0, side, side).data);
  };
  return Promise.all([load('data:image/svg+xml;charset=utf-8,' + encodeURIComponent(text)), load('data:image/png;base64,' + golden)]).then(([mark, tray]) => ({
    page: pixels(mark, (ctx, img) => ctx.drawImage(img, Math.floor((side - Math.round(width)) / 2), 0, width, side)),
    tray: pixels(tray, (ctx, img) => ctx.drawImage(img, 0, 0)),
  }));
}

test('the header mark is the tray icon\'s image with the tray\'s three bars cut out', async () => {
  const { page } = await openWithHost(env.browser.context, env.server.url, { get_snapshots: [snap('claude')], get_settings: settings() }, { reducedMotion: 'reduce' });
  const href = await page.$eval('.app-mark image', (el) => el.getAttribute('href'));
  const data = /^data:image\/png;base64,(.+)$/.exec(href ?? '');
  assert.ok(data, `an embedded PNG (${String(href).slice(0, 40)})`);
  assert.ok(Buffer.from(data[1], 'base64').equals(asset('tray', 'tray-64.png')), 'core/assets/tray/tray-64.png');

  // Against the renderer's own frames of the still icon (alert level 0): the same glyph, the same holes.
  for (const side of [16, 24]) {
    const golden = fs.readFileSync(path.join(root, 'tests', 'golden', `tray-${side}-level0.png`)).toString('base64');
    const drawn = await waitFor(() => page.evaluate(drawHeaderMark, { side, golden }).catch(() => null), { message: 'the mark drawn' });
    let sum = 0;
    let worst = 0;
    for (let i = 3; i < drawn.page.length; i += 4) {
      const d = Math.abs(drawn.page[i] - drawn.tray[i]);
      sum += d;
      worst = Math.max(worst, d);
    }
    const mean = sum / (side * side);
    // Edges are smoothed differently (the browser scales a 64-pixel image down, the renderer has images
    // drawn at each size), so single pixels may differ; the shapes may not.
    assert.ok(mean < 12, `${side} px: mean alpha difference ${mean.toFixed(1)} of 255`);
    assert.ok(worst < 128, `${side} px: largest alpha difference ${worst}`);
  }
  await page.close();
});
