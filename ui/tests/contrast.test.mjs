// Contrast of the page's colours in both themes, as WCAG 2 computes it: 4.5:1 for text, 3:1 for the service
// marks and for what the brand orange marks (the favourite star, switches, radio dots, focus outlines). The
// frame is translucent, so its surface is taken over a white and over a black desktop and the worse of the
// two counts. Colours are read from the page itself, after the style sheet has resolved them, and the
// elements that use them are checked to use them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPreview, openWithHost, useBrowser, waitFor } from './harness.mjs';
import { settings, snap } from './fixtures.mjs';
import { group, missing, openSettings, settingsRecord } from './settings-fixtures.mjs';

const env = useBrowser();
const services = ['claude', 'codex', 'antigravity', 'grok', 'kimi'];
const tokens = ['surface', 'panel', 'hover', 'text', 'text-2', 'text-3', 'hot', 'brand', 'brand-text', 'on-brand', 'ok-text', ...services];

// Every token as [r, g, b, a] (0..255, alpha 0..1), resolved by the style sheet in the page's current theme.
function resolveTokens(names) {
  const probe = document.createElement('span');
  document.body.append(probe);
  const out = {};
  const root = getComputedStyle(document.documentElement);
  for (const name of names) {
    out[name] = null;
    if (!root.getPropertyValue(`--${name}`).trim()) continue; // an undefined token would inherit a colour
    probe.style.color = '';
    probe.style.color = `var(--${name})`;
    const m = /rgba?\(([^)]+)\)/.exec(getComputedStyle(probe).color);
    const parts = m ? m[1].split(/[,\s/]+/).filter(Boolean).map(Number) : [];
    out[name] = parts.length >= 3 ? [parts[0], parts[1], parts[2], parts[3] ?? 1] : null;
  }
  probe.remove();
  return out;
}

const over = (top, bottom) => {
  const a = top[3];
  return [0, 1, 2].map((i) => top[i] * a + bottom[i] * (1 - a)).concat(1);
};
const channel = (v) => {
  const c = v / 255;
  return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
};
const luminance = (c) => 0.2126 * channel(c[0]) + 0.7152 * channel(c[1]) + 0.0722 * channel(c[2]);
const contrast = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};
const tint = (colour, share) => [...colour.slice(0, 3), colour[3] * share];

const TEXT = 4.5;
const MARK = 3;

// [what, foreground token, background layers over the surface (bottom first), minimum]. A layer is a token
// name or [token name, share] for a tint of it.
function pairs() {
  const list = [];
  for (const [fg, what] of [
    ['text', 'text'],
    ['text-2', 'secondary text'],
    ['text-3', 'third text (labels, units, notes, placeholders)'],
  ]) {
    list.push([`${what} on the frame`, fg, [], TEXT], [`${what} in a box`, fg, ['panel'], TEXT], [`${what} on a hovered row`, fg, ['hover'], TEXT]);
  }
  list.push(
    ['chosen segment: text on a hovered box', 'text', ['panel', 'hover'], TEXT],
    ['hot numbers and errors on the frame', 'hot', [], TEXT],
    ['error message in its box', 'hot', ['panel'], TEXT],
    ['update button in the footer', 'brand-text', [], TEXT],
    ['the "instalada" badge on its brand tint', 'brand-text', ['panel', ['brand', 0.12]], TEXT],
    ['"salvo" after a save', 'ok-text', [], TEXT],
    ['text on a brand button ("Atualizar", "Configurar")', 'on-brand', ['brand'], TEXT],
    ['favourite star, switches on, chosen radio dots, focus outlines', 'brand', [], MARK],
    ['the same in a box', 'brand', ['panel'], MARK],
    ['favourite star on a hovered button', 'brand', ['hover'], MARK],
  );
  for (const id of services) {
    list.push([`${id} mark on its card`, id, [], MARK], [`${id} mark in its onboarding box`, id, ['panel'], MARK]);
    list.push([`cache note text on the ${id} tint`, 'text-2', [[id, 0.1]], TEXT]);
  }
  return list;
}

function measure(colours) {
  const rows = [];
  for (const [backdropName, backdrop] of [['white', [255, 255, 255, 1]], ['black', [0, 0, 0, 1]]]) {
    const surface = over(colours.surface, backdrop);
    for (const [what, fg, layers, minimum] of pairs()) {
      let bg = surface;
      for (const layer of layers) {
        const [name, share] = Array.isArray(layer) ? layer : [layer, 1];
        bg = over(tint(colours[name], share), bg);
      }
      rows.push({ what, backdrop: backdropName, ratio: contrast(over(colours[fg], bg), bg), minimum });
    }
  }
  return rows;
}

const themes = [
  // [theme, how the page is put in it]
  ['light', { colorScheme: 'light' }],
  ['dark', { colorScheme: 'dark' }],
];

for (const [theme, options] of themes) {
  test(`colour pairs in the ${theme} theme meet 4.5:1 for text and 3:1 for marks over any desktop`, async (t) => {
    const { page } = await openPreview(env.browser.context, env.server.url, options);
    const colours = await page.evaluate(resolveTokens, tokens);
    for (const name of tokens) assert.ok(colours[name], `--${name} is defined and is a colour`);
    // The theme chosen in the settings (the root's attribute) gives the same colours as the system's.
    await page.evaluate((th) => document.documentElement.setAttribute('data-theme', th), theme);
    assert.deepEqual(await page.evaluate(resolveTokens, tokens), colours, `data-theme="${theme}" matches the system's ${theme} scheme`);

    const rows = measure(colours);
    const worst = new Map();
    for (const r of rows) if (!worst.has(r.what) || worst.get(r.what).ratio > r.ratio) worst.set(r.what, r);
    for (const r of worst.values()) t.diagnostic(`${theme}: ${r.what}: ${r.ratio.toFixed(2)}:1 (over ${r.backdrop})`);
    const failing = rows.filter((r) => r.ratio < r.minimum).map((r) => `${r.what} over ${r.backdrop}: ${r.ratio.toFixed(2)}:1, needs ${r.minimum}:1`);
    assert.deepEqual(failing, []);
    await page.close();
  });
}

test('the elements use the colours measured above', async () => {
  for (const [theme] of themes) {
    const { page } = await openSettings(env.browser.context, env.server.url, {
      settings: settingsRecord({ theme, favorites: ['claude'] }),
      answers: { update_status: { current: '0.2.3', available: { version: '0.3.0', notes: null } } },
      colorScheme: theme,
      reducedMotion: 'reduce',
    });
    await page.getByRole('switch', { name: 'Iniciar com o Windows' }).click();
    await page.waitForSelector('.saved');
    // [what, selector, the token its text colour must be]
    const uses = [
      ['the "Atualizar" button', '.settings .button-primary', 'on-brand'],
      ['the footer\'s update button', '.footer-button.update', 'brand-text'],
      ['the "instalada" badge', '.installed', 'brand-text'],
      ['"salvo"', '.saved', 'ok-text'],
      ['a favourite star', '.settings .fav[aria-pressed="true"]', 'brand'],
      ['a caption', '.label', 'text-3'],
    ];
    for (const [what, selector, token] of uses) {
      await waitFor(async () => (await page.locator(selector).count()) > 0, { message: `${what} on screen` });
      const [colour, wanted] = await page.$eval(
        selector,
        (el, name) => {
          const probe = document.createElement('span');
          probe.style.color = `var(--${name})`;
          el.parentElement.append(probe);
          const want = getComputedStyle(probe).color;
          probe.remove();
          return [getComputedStyle(el).color, want];
        },
        token,
      );
      assert.equal(colour, wanted, `${theme}: ${what} in --${token}`);
    }
    await page.close();
  }
});

// Every piece of text on screen, with the colour it is drawn in (its opacity and its ancestors' applied) and
// the background it sits on (the backgrounds of its ancestors laid over the frame, over `backdrop`): those
// below `minimum` (3:1 for large text). Not checked: what is hidden, disabled controls, and what the design
// dims on purpose (old data on a stale card, services idle for the week in the legend).
function lowContrastText(backdrop) {
  const parse = (text) => {
    const m = /rgba?\(([^)]+)\)/.exec(text);
    if (!m) return null;
    const p = m[1].split(/[,\s/]+/).filter(Boolean).map(Number);
    return [p[0], p[1], p[2], p[3] ?? 1];
  };
  const over = (top, bottom) => [0, 1, 2].map((i) => top[i] * top[3] + bottom[i] * (1 - top[3])).concat(1);
  const channel = (v) => {
    const c = v / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  const luminance = (c) => 0.2126 * channel(c[0]) + 0.7152 * channel(c[1]) + 0.0722 * channel(c[2]);
  const ratio = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  const dimmedOnPurpose = '.card.stale .gauges, .card.stale .window-rows, .activity-legend li.idle';
  const problems = [];
  let checked = 0;
  for (const el of document.querySelectorAll('.frame *')) {
    const text = [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join('').trim();
    const box = el.getBoundingClientRect();
    if (!text || !box.width || !box.height || el.closest('[aria-hidden="true"], :disabled')) continue;
    if (el.closest(dimmedOnPurpose) || getComputedStyle(el).visibility === 'hidden') continue;
    const chain = [];
    for (let e = el; e; e = e.parentElement) {
      chain.unshift(e);
      if (e.classList.contains('frame')) break;
    }
    let opacity = 1;
    let background = backdrop;
    for (const e of chain) {
      const style = getComputedStyle(e);
      opacity *= Number(style.opacity);
      const colour = parse(style.backgroundColor);
      if (colour && colour[3] > 0) background = over(colour, background);
    }
    if (opacity === 0) continue;
    const style = getComputedStyle(el);
    const colour = parse(style.color);
    const shown = over([colour[0], colour[1], colour[2], colour[3] * opacity], background);
    const size = parseFloat(style.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
    const measured = ratio(shown, background);
    checked += 1;
    if (measured < (large ? 3 : 4.5)) problems.push(`${measured.toFixed(2)}:1 "${text.slice(0, 40)}" (${el.className || el.tagName})`);
  }
  return { checked, problems };
}

for (const [theme, options] of themes) {
  test(`every text on screen in the ${theme} theme reads at 4.5:1 over any desktop`, async () => {
    const screens = [];
    const check = async (page, where) => {
      for (const [name, backdrop] of [['white', [255, 255, 255, 1]], ['black', [0, 0, 0, 1]]]) {
        const { checked, problems } = await page.evaluate(lowContrastText, backdrop);
        assert.ok(checked >= 5, `${where}: ${checked} texts checked`);
        for (const problem of problems) screens.push(`${where} over ${name}: ${problem}`);
      }
    };
    const preview = await openPreview(env.browser.context, env.server.url, { ...options, reducedMotion: 'reduce' });
    await preview.page.setViewportSize({ width: 360, height: 3000 });
    await check(preview.page, 'the sample dashboard');
    await preview.page.close();

    // Failures, hot values and a loading placeholder.
    const failing = await openWithHost(
      env.browser.context,
      env.server.url,
      {
        get_snapshots: [
          snap('claude', { windows: [{ id: 'five_hour', label: 'Sessão · 5h', usedPercent: 95, resetsAt: null }] }),
          snap('codex', { status: 'error', message: 'Login expirado.', windows: [] }),
          snap('grok', { status: 'unconfigured', message: 'Instale o Grok CLI.', windows: [] }),
        ],
        get_settings: settings({ enabled: ['claude', 'codex', 'grok', 'kimi'], theme }),
      },
      { ...options, reducedMotion: 'reduce' },
    );
    await waitFor(async () => (await failing.page.locator('.card').count()) === 3, { message: 'three cards' });
    await check(failing.page, 'a dashboard with failures');
    await failing.page.close();

    // The settings view with a login missing, a save and an update to install.
    const view = await openSettings(env.browser.context, env.server.url, {
      settings: settingsRecord({ theme, enabled: ['claude', 'codex'], favorites: ['claude'] }),
      groups: [group('claude', 'Claude', [missing('Windows', 'C:\\Users\\ana\\.claude')]), group('codex', 'ChatGPT', [])],
      answers: { update_status: { current: '0.2.3', available: { version: '0.3.0', notes: null } } },
      viewport: { width: 360, height: 2400 },
      ...options,
      reducedMotion: 'reduce',
    });
    await view.page.getByRole('switch', { name: 'Iniciar com o Windows' }).click();
    await check(view.page, 'the settings view');
    await view.page.close();

    const onboarding = await openWithHost(env.browser.context, env.server.url, { get_settings: settings({ enabled: [], theme }) }, { ...options, reducedMotion: 'reduce' });
    await onboarding.page.waitForSelector('.onboarding');
    // The header and the footer fill in from the host's first answers, which may come after the panel.
    await waitFor(async () => (await onboarding.page.evaluate(lowContrastText, [255, 255, 255, 1])).checked >= 5, {
      message: 'the onboarding panel with its header and footer',
    });
    await check(onboarding.page, 'the onboarding panel');
    await onboarding.page.close();

    assert.deepEqual(screens, []);
  });
}
