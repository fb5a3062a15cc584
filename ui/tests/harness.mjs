// Shared pieces of the page tests: one Chromium per test file, a static server for ui/dist, pages in
// preview mode or with a fake host injected before the page's script runs, and polling helpers.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import os from 'node:os';
import { fileURLToPath } from 'node:url';
import { before, after } from 'node:test';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const distDir = path.resolve(here, '..', 'dist');
// The page's sources, served under /src/ so tests can import single modules (plain JavaScript only).
const srcDir = path.resolve(here, '..', 'src');
export const outputDir = path.resolve(here, '..', '..', 'build', 'ui-screenshots');

const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.svg': 'image/svg+xml' };

export async function startServer() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    const rel = decodeURIComponent(url.pathname === '/' ? '/index.html' : url.pathname);
    const fromSrc = rel.startsWith('/src/') && rel.endsWith('.js');
    const base = fromSrc ? srcDir : distDir;
    const file = path.join(base, path.normalize(fromSrc ? rel.slice(4) : rel));
    if (!file.startsWith(base + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': types[path.extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-store' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => server.close(r)) };
}

export async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'meterly-ui-'));
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.METERLY_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    viewport: { width: 360, height: 640 },
    locale: 'pt-BR',
    timezoneId: 'America/Sao_Paulo',
  });
  return {
    context: browser,
    close: async () => {
      await browser.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Collects console errors and CSP violations of a page so tests can require none.
export function watchErrors(page) {
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  return errors;
}

// Pages of one test file share an origin and so their local storage: a test that gives `storage` starts
// from exactly those items.
function seedStorage(items) {
  if (sessionStorage.getItem('__seeded')) return;
  sessionStorage.setItem('__seeded', '1');
  localStorage.clear();
  for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
}

// Opens the page with no host: preview mode.
export async function openPreview(context, url, { colorScheme = 'light', reducedMotion = 'no-preference', storage } = {}) {
  const page = await context.newPage();
  await page.emulateMedia({ colorScheme, reducedMotion });
  if (storage) await page.addInitScript(seedStorage, storage);
  const errors = watchErrors(page);
  await page.goto(url);
  await page.waitForSelector('.frame');
  return { page, errors };
}

// The fake host lives in the page (the host is another process, the page only sees the bridge). `answers`
// maps a command to a value, or to {error: text}, or to {defer: true} for a reply the test releases later
// with release(command, value). Every call is logged with its arguments.
function installFakeHost(answers) {
  const calls = [];
  const deferred = [];
  const clone = (v) => (v === undefined ? null : JSON.parse(JSON.stringify(v)));
  window.__fake = { calls, deferred, answers };
  window.__meterlyTestHost = {
    invoke(command, args) {
      calls.push({ command, args: clone(args), at: performance.now() });
      const a = Object.prototype.hasOwnProperty.call(answers, command) ? answers[command] : null;
      if (a && typeof a === 'object' && a.defer) {
        return new Promise((resolve, reject) => deferred.push({ command, resolve, reject }));
      }
      if (a && typeof a === 'object' && typeof a.error === 'string') return Promise.reject(a.error);
      if (a && typeof a === 'object' && a.echo) return Promise.resolve(clone(args[a.echo]));
      return Promise.resolve(clone(a));
    },
  };
  window.__fake.release = (command, value, error) => {
    const i = deferred.findIndex((d) => d.command === command);
    if (i < 0) return false;
    const [d] = deferred.splice(i, 1);
    if (error !== undefined) d.reject(error);
    else d.resolve(clone(value));
    return true;
  };
}

export const defaultAnswers = () => ({
  get_snapshots: [],
  get_settings: {
    enabled: [],
    sources: {},
    favorites: [],
    widget: true,
    widgetMotion: true,
    rotateSecs: 8,
    trayPinned: true,
    alert: true,
    autostart: false,
    theme: 'system',
    notify: true,
  },
  save_settings: { echo: 'settings' },
  update_status: { current: '0.2.3', available: null, logFile: 'C:\\Users\\ana\\AppData\\Local\\Meterly\\meterly.log' },
  refresh: [],
  detect_sources: [],
  fit_popover: null,
  window_hide: null,
  window_set_theme: null,
  check_update: null,
  install_update: null,
});

// `now` (milliseconds) fixes the page's clock: Date.now() and new Date() answer it, timers still run.
export async function openWithHost(context, url, answers = {}, { colorScheme = 'light', viewport, storage, reducedMotion = 'no-preference', now } = {}) {
  const page = await context.newPage();
  if (now !== undefined) await page.clock.setFixedTime(now);
  if (viewport) await page.setViewportSize(viewport);
  await page.emulateMedia({ colorScheme, reducedMotion });
  if (storage) await page.addInitScript(seedStorage, storage);
  await page.addInitScript(installFakeHost, { ...defaultAnswers(), ...answers });
  const errors = watchErrors(page);
  await page.goto(url);
  await page.waitForSelector('.frame');
  return { page, errors };
}

export const calls = (page, command) =>
  page.evaluate((c) => window.__fake.calls.filter((x) => !c || x.command === c).map(({ command, args }) => ({ command, args })), command ?? null);

export const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__meterly.emit(e, p), [event, payload]);

export const release = (page, command, value, error) =>
  page.evaluate(([c, v, e]) => window.__fake.release(c, v, e ?? undefined), [command, value, error ?? null]);

// Polls fn until it returns a truthy value (or the deadline passes, then throws with the last value).
export async function waitFor(fn, { timeout = 4000, interval = 25, message = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    last = await fn();
    if (last) return last;
    if (Date.now() > end) throw new Error(`timed out waiting for ${message}; last value: ${JSON.stringify(last)}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function screenshotPath(name) {
  fs.mkdirSync(outputDir, { recursive: true });
  return path.join(outputDir, name);
}

// One server and one browser for a whole test file: env.server.url and env.browser.context once it starts.
export function useBrowser() {
  const env = {};
  before(async () => {
    env.server = await startServer();
    env.browser = await launch();
  });
  after(async () => {
    await env.browser?.close();
    await env.server?.close();
  });
  return env;
}
