// The page's only way to the host. Three hosts are recognised, in this order:
//   - a test host object placed on window.__meterlyTestHost before the page loads;
//   - WebKitGTK: the script message handler "meterly" with replies;
//   - WebView2: window.chrome.webview.
// With none of them the page runs in preview mode and commands are answered from the sample in preview.js.
//
// Wire format (see docs/ARCHITECTURE.md):
//   WebKit    page -> host  postMessage('{"command":"get_snapshots","args":{}}')  (JSON text)
//             host -> page  the reply value is the result as JSON text; a failure rejects with its message;
//                           events: the host evaluates window.__meterly.emit("event-name", <payload JSON>)
//   WebView2  page -> host  postMessage({id, command, args})
//             host -> page  {id, ok: true, value} or {id, ok: false, error} answer a command;
//                           {event, payload} is an event
// Window operations travel as commands (window_hide, window_set_theme {theme}) and the host reports focus
// changes as the event "window-focus" with a boolean payload.
import { previewInvoke } from './preview.js';

const testHost = window.__meterlyTestHost;
const webkitHandler = window.webkit?.messageHandlers?.meterly;
const webview = window.chrome?.webview;

export const hostKind = testHost ? 'test' : webkitHandler ? 'webkit' : webview ? 'webview2' : null;
export const inHost = hostKind !== null;

const listeners = new Map();

function emit(event, payload) {
  const set = listeners.get(event);
  if (!set) return;
  for (const cb of [...set]) {
    try {
      cb(payload);
    } catch (e) {
      console.error(e);
    }
  }
}

// The host's entry point for events; also used by the test host.
window.__meterly = Object.freeze({ emit });

function errorText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}

function decodeReply(value) {
  if (typeof value !== 'string') return value ?? null;
  try {
    return JSON.parse(value);
  } catch {
    return value;
  }
}

const pending = new Map();
let nextId = 1;
if (hostKind === 'webview2') {
  webview.addEventListener('message', (e) => {
    let msg = e.data;
    if (typeof msg === 'string') {
      try {
        msg = JSON.parse(msg);
      } catch {
        return;
      }
    }
    if (!msg || typeof msg !== 'object') return;
    if (typeof msg.event === 'string') {
      emit(msg.event, msg.payload);
    } else if (pending.has(msg.id)) {
      const { resolve, reject } = pending.get(msg.id);
      pending.delete(msg.id);
      if (msg.ok) resolve(msg.value ?? null);
      else reject(errorText(msg.error));
    }
  });
}

// Sends a command; resolves with its JSON result, rejects with the failure's text.
export function invoke(command, args = {}) {
  try {
    switch (hostKind) {
      case 'test':
        return Promise.resolve(testHost.invoke(command, args)).catch((e) => Promise.reject(errorText(e)));
      case 'webkit':
        return Promise.resolve(webkitHandler.postMessage(JSON.stringify({ command, args })))
          .then(decodeReply)
          .catch((e) => Promise.reject(errorText(e)));
      case 'webview2':
        return new Promise((resolve, reject) => {
          const id = nextId++;
          pending.set(id, { resolve, reject });
          webview.postMessage({ id, command, args });
        });
      default:
        return previewInvoke(command, args);
    }
  } catch (e) {
    return Promise.reject(errorText(e));
  }
}

// Listens to a host event; returns the function that stops listening.
export function listen(event, callback) {
  if (!listeners.has(event)) listeners.set(event, new Set());
  listeners.get(event).add(callback);
  return () => listeners.get(event)?.delete(callback);
}

export const windowOps = {
  hide: () => invoke('window_hide'),
  // "light", "dark", or null to follow the system
  setTheme: (theme) => invoke('window_set_theme', { theme: theme ?? null }),
  onFocusChanged: (cb) => listen('window-focus', (focused) => cb(Boolean(focused))),
};
