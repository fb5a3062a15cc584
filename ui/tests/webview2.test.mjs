// The page against a host that speaks WebView2's wire format, as the Windows host does: the page posts
// {id, command, args} through window.chrome.webview and hears {id, ok, value | error} and {event, payload}
// as message events. The host side of the same format is tested under Wine (tests/desktop).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, waitFor, watchErrors } from './harness.mjs';
import { settings, snap } from './fixtures.mjs';

const env = useBrowser();

// What WebView2 puts on the page: postMessage hands the host the message as JSON, PostWebMessageAsJson
// arrives as a message event whose data is the parsed value. Commands without an answer fail as the host's
// unknown commands do.
function installWebView(answers) {
  const sent = [];
  const listeners = [];
  const deliver = (data) => {
    for (const cb of listeners) cb({ data });
  };
  window.__webview = { sent, deliver };
  window.chrome = {
    webview: {
      addEventListener(type, cb) {
        if (type === 'message') listeners.push(cb);
      },
      postMessage(message) {
        const m = JSON.parse(JSON.stringify(message));
        sent.push(m);
        const known = Object.prototype.hasOwnProperty.call(answers, m.command);
        setTimeout(() =>
          deliver(known ? { id: m.id, ok: true, value: answers[m.command] }
                        : { id: m.id, ok: false, error: `comando desconhecido: ${m.command}` }),
        );
      },
    },
  };
}

async function open(answers) {
  const page = await env.browser.context.newPage();
  await page.addInitScript(installWebView, answers);
  const errors = watchErrors(page);
  await page.goto(env.server.url);
  await page.waitForSelector('.frame');
  return { page, errors };
}

const sent = (page) => page.evaluate(() => window.__webview.sent);
const deliver = (page, data) => page.evaluate((d) => window.__webview.deliver(d), data);
const cardIds = (page) => page.$$eval('.card', (els) => els.map((e) => e.dataset.provider));

test('commands go out as {id, command, args} and their answers come back by id', async () => {
  const { page, errors } = await open({ get_snapshots: [snap('claude')], get_settings: settings() });
  await waitFor(async () => (await cardIds(page)).join() === 'claude', { message: 'the card from the answer' });
  const messages = await sent(page);
  const commands = messages.map((m) => m.command);
  for (const c of ['get_snapshots', 'get_settings', 'update_status']) assert.ok(commands.includes(c), `${c} sent`);
  for (const m of messages) {
    assert.deepEqual(Object.keys(m).sort(), ['args', 'command', 'id'], JSON.stringify(m));
    assert.ok(Number.isInteger(m.id), `a numeric id (${m.id})`);
    assert.equal(typeof m.args, 'object');
    assert.ok(m.args !== null && !Array.isArray(m.args), 'args is an object');
  }
  assert.equal(new Set(messages.map((m) => m.id)).size, messages.length, 'every id once');
  // update_status failed (the host has no such command): the page goes on without an error of its own.
  assert.deepEqual(errors, []);
  await page.close();
});

test('events as {event, payload} reach the page; stray replies and other shapes are ignored', async () => {
  const { page, errors } = await open({ get_snapshots: [snap('claude')], get_settings: settings() });
  await waitFor(async () => (await cardIds(page)).length === 1, { message: 'the first card' });
  await deliver(page, { event: 'snapshots-updated', payload: [snap('codex'), snap('claude')] });
  await waitFor(async () => (await cardIds(page)).join() === 'codex,claude', { message: 'the event\'s list' });
  for (const stray of [{ id: 9999, ok: true, value: [] }, { id: 1, ok: true, value: [] }, 'not json', null, 7,
                       { payload: [] }]) {
    await deliver(page, stray);
  }
  await deliver(page, JSON.stringify({ event: 'snapshots-updated', payload: [snap('claude')] }));
  await waitFor(async () => (await cardIds(page)).join() === 'claude', { message: 'an event sent as text' });
  await deliver(page, { event: 'window-focus', payload: false });
  assert.deepEqual(errors, []);
  await page.close();
});

test('Escape asks the host to hide the window', async () => {
  const { page } = await open({ get_snapshots: [], get_settings: settings(), window_hide: null });
  await page.keyboard.press('Escape');
  const hide = await waitFor(async () => (await sent(page)).find((m) => m.command === 'window_hide'),
                             { message: 'window_hide' });
  assert.deepEqual(hide.args, {});
  await page.close();
});
