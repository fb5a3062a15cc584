// Shared pieces of the settings view tests: a settings record, folder groups, and helpers to open the view.
import { before, after } from 'node:test';
import { calls, launch, openWithHost, startServer, waitFor } from './harness.mjs';

// One page server and one Chromium for the tests of a file: `env.url` and `env.context` once started.
export function sharedBrowser() {
  const env = {};
  before(async () => {
    env.server = await startServer();
    env.url = env.server.url;
    env.browser = await launch();
    env.context = env.browser.context;
  });
  after(async () => {
    await env.browser?.close();
    await env.server?.close();
  });
  return env;
}

export const WIN_CLAUDE = 'C:\\Users\\ana\\.claude';
export const WSL_CLAUDE = '\\\\wsl.localhost\\Ubuntu\\home\\ana\\.claude';
export const WSL_CODEX = '\\\\wsl.localhost\\Ubuntu\\root\\.codex';

export function settingsRecord(fields = {}) {
  return {
    enabled: ['claude', 'codex'],
    sources: {},
    favorites: ['claude', 'codex'],
    widget: true,
    widgetMotion: true,
    rotateSecs: 8,
    trayPinned: true,
    alert: true,
    autostart: false,
    theme: 'system',
    notify: true,
    ...fields,
  };
}

export function group(id, name, candidates, hint = `Instale a ferramenta de ${name}.`) {
  return { id, name, hint, candidates };
}

export const found = (label, path) => ({ label, path, found: true });
export const missing = (label, path) => ({ label, path, found: false });

export function standardGroups() {
  return [
    group('claude', 'Claude', [found('Windows', WIN_CLAUDE), found('WSL: Ubuntu', WSL_CLAUDE)]),
    group('codex', 'ChatGPT', [found('WSL: Ubuntu', WSL_CODEX)]),
    group('antigravity', 'Antigravity', []),
    group('grok', 'Grok', [missing('Windows', 'C:\\Users\\ana\\.grok')]),
    group('kimi', 'Kimi', [found('Windows', 'C:\\Users\\ana\\.kimi-code')]),
  ];
}

// Opens the page with a fake host and switches to the settings view once the settings have arrived.
export async function openSettings(context, url, { settings = settingsRecord(), groups = standardGroups(), answers = {}, ...options } = {}) {
  const opened = await openWithHost(context, url, { get_settings: settings, detect_sources: groups, ...answers }, options);
  const { page } = opened;
  page.setDefaultTimeout(5000);
  await waitFor(async () => (await calls(page, 'get_settings')).length > 0, { message: 'get_settings' });
  await page.getByRole('button', { name: 'Configurações', exact: true }).click();
  await page.waitForSelector('.settings');
  if (!answers.detect_sources?.defer) await page.waitForSelector('.settings .service');
  return opened;
}

export const saves = async (page) => (await calls(page, 'save_settings')).map((c) => c.args.settings);

// The block of one service in "Suas IAs", found by its name.
export const serviceBlock = (page, name) => page.locator('.service').filter({ has: page.locator('.service-name', { hasText: name }) });

export const radio = (scope, name) => scope.getByRole('radio', { name, exact: true });
