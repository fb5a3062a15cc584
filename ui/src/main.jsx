// The popover page's root: page state, start-up, the frame (header, scrolling middle, footer) and the
// choice of view.
import { render } from 'preact';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { inHost, invoke, listen, windowOps } from './bridge.js';
import { formatAgo } from './format.js';
import { AppMark, Wordmark } from './marks.jsx';
import { defaultSettings, previewSettings, previewSnapshots } from './preview.js';
import { Dashboard } from './dashboard/Dashboard.jsx';
import { Onboarding } from './dashboard/Onboarding.jsx';
import { HistoryView } from './history/HistoryView.jsx';
import * as settingsModule from './settings/SettingsView.jsx';
import './styles/tokens.css';
import './styles/frame.css';
import './styles/dashboard.css';

// The settings view may export itself by name or as the default.
const SettingsView = ['SettingsView', 'default'].map((name) => settingsModule[name]).find(Boolean);

const CLOCK_MS = 30_000;
const LIVE_MS = 660_000;
const FIT_DEBOUNCE_MS = 90;
const MAX_HEIGHT = 640;

function errorText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e ?? '');
}

const asList = (v) => (Array.isArray(v) ? v : []);
const answered = (s) => s?.status === 'ok' || s?.status === 'stale';

function App() {
  const [snapshots, setSnapshots] = useState(() => (inHost ? [] : previewSnapshots()));
  const [manualRefresh, setManualRefresh] = useState(false);
  const [hostRefreshing, setHostRefreshing] = useState(false);
  const [replay, setReplay] = useState(0);
  const [now, setNow] = useState(() => Date.now());
  const [settings, setSettingsState] = useState(() => (inHost ? { ...defaultSettings } : previewSettings()));
  const [settingsLoaded, setSettingsLoaded] = useState(!inHost);
  const [sources, setSources] = useState(null);
  const [savedCounter, setSavedCounter] = useState(0);
  const [view, setView] = useState('dash');
  const viewRef = useRef(view);
  viewRef.current = view;
  // The history view's period, kept while the page lives; `historyReload` asks the host again.
  const [historyDays, setHistoryDays] = useState(30);
  const [historyReload, setHistoryReload] = useState(0);
  const historyButton = useRef(null);
  // Back from the history view; the keyboard focus returns to the button that opened it.
  const leaveHistory = useCallback(() => {
    setView('dash');
    historyButton.current?.focus();
  }, []);
  const [version, setVersion] = useState('');
  const [logFile, setLogFile] = useState('');
  // The system the host runs on ("windows" unless it says "linux"), for the words that name it.
  const [platform, setPlatform] = useState('windows');
  // Whether the window shows what is behind its transparent corners (a desktop without a compositor shows
  // black there): the frame is drawn square and opaque when not.
  const [seeThrough, setSeeThrough] = useState(true);
  const [available, setAvailable] = useState(null);
  const [checking, setChecking] = useState('idle');
  const [updating, setUpdating] = useState(false);
  const [updateError, setUpdateError] = useState('');

  // The latest record, for changes made before a render catches up.
  const settingsRef = useRef(settings);
  const setSettings = useCallback((record) => {
    settingsRef.current = record;
    setSettingsState(record);
  }, []);
  const refreshInFlight = useRef(false);
  const [firstDrawn, setFirstDrawn] = useState(false);
  useEffect(() => {
    if (firstDrawn) invoke('page_ready').catch(() => {});
  }, [firstDrawn]);

  // Start-up: clock, first answers, events, focus and Escape.
  useEffect(() => {
    const clock = setInterval(() => setNow(Date.now()), CLOCK_MS);
    const stops = [];
    const firstData = [
      invoke('get_snapshots').then((list) => setSnapshots(asList(list)), () => {}),
      invoke('get_settings').then(
        (record) => {
          if (record && typeof record === 'object') {
            setSettings(record);
            setSettingsLoaded(true);
          }
        },
        () => {},
      ),
    ];
    // Once the first answers are drawn, the host may show a window that waited for the page to load.
    if (inHost) Promise.all(firstData).then(() => setFirstDrawn(true));
    invoke('update_status').then(
      (status) => {
        setVersion(typeof status?.current === 'string' ? status.current : '');
        setLogFile(typeof status?.logFile === 'string' ? status.logFile : '');
        setPlatform(status?.platform === 'linux' ? 'linux' : 'windows');
        setSeeThrough(status?.seeThrough !== false);
        setAvailable(status?.available ?? null);
      },
      () => {},
    );
    if (inHost) {
      stops.push(listen('snapshots-updated', (list) => setSnapshots(asList(list))));
      stops.push(listen('refresh-state', (on) => setHostRefreshing(Boolean(on))));
      stops.push(listen('update-available', (info) => setAvailable(info ?? null)));
      stops.push(listen('window-shape', (shape) => setSeeThrough(shape?.seeThrough !== false)));
      stops.push(
        windowOps.onFocusChanged((focused) => {
          if (!focused) return;
          setNow(Date.now());
          setReplay((r) => r + 1);
          setView('dash');
        }),
      );
    }
    // Escape acts when it is let go, not when it is pressed: a window hidden between the press and the
    // release never gets the release, and WebKitGTK then drops the first key pressed after the window shows
    // again. Only a release of an Escape pressed here counts. From the history view it goes back to the
    // dashboard; elsewhere it hides the window (without a host there is no window to hide).
    let escapeDown = false;
    const onKeyDown = (e) => {
      if (e.key === 'Escape') escapeDown = true;
    };
    const onKeyUp = (e) => {
      if (e.key !== 'Escape' || !escapeDown) return;
      escapeDown = false;
      if (viewRef.current === 'history') leaveHistory();
      else if (inHost) windowOps.hide().catch(() => {});
    };
    const onBlur = () => {
      escapeDown = false;
    };
    window.addEventListener('keydown', onKeyDown);
    window.addEventListener('keyup', onKeyUp);
    window.addEventListener('blur', onBlur);
    stops.push(() => {
      window.removeEventListener('keydown', onKeyDown);
      window.removeEventListener('keyup', onKeyUp);
      window.removeEventListener('blur', onBlur);
    });
    return () => {
      clearInterval(clock);
      stops.forEach((stop) => stop());
    };
  }, []);

  useEffect(() => {
    if (seeThrough) document.documentElement.removeAttribute('data-corners');
    else document.documentElement.setAttribute('data-corners', 'square');
  }, [seeThrough]);

  // Theme: the attribute on the root, and the window's own theme inside the host.
  const theme = settings?.theme ?? 'system';
  useEffect(() => {
    const root = document.documentElement;
    if (theme === 'system') root.removeAttribute('data-theme');
    else root.setAttribute('data-theme', theme);
    if (inHost) windowOps.setTheme(theme === 'system' ? null : theme).catch(() => {});
  }, [theme]);

  const openSettings = useCallback(() => {
    setView('settings');
    invoke('detect_sources').then((groups) => setSources(asList(groups)), () => {});
  }, []);
  const toggleSettings = useCallback(() => {
    if (view === 'settings') setView('dash');
    else openSettings();
  }, [view, openSettings]);

  const toggleHistory = useCallback(() => {
    if (view === 'history') leaveHistory();
    else setView('history');
  }, [view, leaveHistory]);

  const refresh = useCallback(() => {
    if (refreshInFlight.current) return;
    refreshInFlight.current = true;
    setManualRefresh(true);
    if (viewRef.current === 'history') setHistoryReload((n) => n + 1);
    invoke('refresh')
      .then((list) => setSnapshots(asList(list)), () => {})
      .finally(() => {
        refreshInFlight.current = false;
        setManualRefresh(false);
      });
  }, []);

  const save = useCallback((next) => {
    setSettings(next);
    invoke('save_settings', { settings: next }).then(
      (stored) => {
        if (stored && typeof stored === 'object') setSettings(stored);
        setSavedCounter((c) => c + 1);
        // Without a host, the sample follows the enabled services.
        if (!inHost) invoke('get_snapshots').then((list) => setSnapshots(asList(list)), () => {});
      },
      () => {},
    );
  }, []);

  const toggleFavorite = useCallback(
    (id) => {
      const current = settingsRef.current;
      const favorites = asList(current.favorites);
      save({ ...current, favorites: favorites.includes(id) ? favorites.filter((f) => f !== id) : [...favorites, id] });
    },
    [save],
  );

  const checkUpdate = useCallback(() => {
    setChecking('checking');
    setUpdateError('');
    invoke('check_update').then(
      (info) => {
        setAvailable(info ?? null);
        setChecking(info ? 'idle' : 'latest');
      },
      (e) => {
        setUpdateError(errorText(e));
        setChecking('error');
      },
    );
  }, []);

  const install = useCallback(() => {
    setUpdating(true);
    setUpdateError('');
    invoke('install_update').catch((e) => {
      setUpdateError(errorText(e));
      setUpdating(false);
    });
  }, []);

  const enabled = asList(settings?.enabled);
  const pending = useMemo(() => {
    const present = new Set(snapshots.map((s) => s.id));
    return enabled.filter((id) => !present.has(id));
  }, [snapshots, enabled]);

  // The header counts only services that answered: a failed fetch carries the time of its attempt, and a
  // failure must never read as fresh data. Stale snapshots keep the time of their last good answer.
  const latest = useMemo(() => {
    let best = null;
    for (const s of snapshots) {
      if (!answered(s) || typeof s.updatedAt !== 'string') continue;
      if (best === null || s.updatedAt > best) best = s.updatedAt;
    }
    return best;
  }, [snapshots]);
  const live = latest !== null && now - Date.parse(latest) < LIVE_MS;

  let viewKey;
  let content;
  if (view === 'settings') {
    viewKey = 'settings';
    content = (
      <SettingsView
        settings={settings}
        sources={sources}
        savedCounter={savedCounter}
        snapshots={snapshots}
        version={version}
        logFile={logFile}
        platform={platform}
        available={available}
        checking={checking}
        updating={updating}
        updateError={updateError}
        inHost={inHost}
        onBack={() => setView('dash')}
        save={save}
        toggleFavorite={toggleFavorite}
        checkUpdate={checkUpdate}
        install={install}
      />
    );
  } else if (view === 'history') {
    viewKey = 'history';
    content = <HistoryView days={historyDays} onDays={setHistoryDays} onBack={leaveHistory} reload={historyReload} />;
  } else if (settingsLoaded && enabled.length === 0) {
    viewKey = 'onboarding';
    content = <Onboarding platform={platform} onConfigure={openSettings} />;
  } else {
    viewKey = 'dash';
    content = (
      <Dashboard
        snapshots={snapshots}
        now={now}
        favorites={asList(settings?.favorites)}
        pending={pending}
        onToggleFavorite={toggleFavorite}
      />
    );
  }

  return (
    <Frame
      viewKey={viewKey}
      still={settingsLoaded && settings?.widgetMotion === false}
      header={
        <Header
          busy={manualRefresh || hostRefreshing}
          manualRefresh={manualRefresh}
          replay={replay}
          latest={latest}
          live={live}
          loading={snapshots.length === 0}
          now={now}
          settingsOpen={view === 'settings'}
          onSettings={toggleSettings}
          historyOpen={view === 'history'}
          onHistory={toggleHistory}
          historyButton={historyButton}
          onRefresh={refresh}
        />
      }
      footer={
        <Footer version={version} available={available} updating={updating} updateError={updateError} onInstall={install} />
      }
    >
      <div class="view" key={viewKey}>
        {content}
      </div>
    </Frame>
  );
}

// Asks the host to size the window to the header, the natural height of the content and the footer.
function useWindowFit(headerRef, contentRef, footerRef) {
  const scheduleFit = useRef(null);
  useEffect(() => {
    if (!inHost || typeof ResizeObserver !== 'function') return undefined;
    let timer = 0;
    let lastSent = 0;
    const measure = () => {
      timer = 0;
      const h = [headerRef, contentRef, footerRef].reduce((sum, r) => sum + (r.current?.getBoundingClientRect().height ?? 0), 0);
      const height = Math.min(MAX_HEIGHT, Math.ceil(h + 2));
      if (height !== lastSent) {
        lastSent = height;
        invoke('fit_popover', { height }).catch(() => {});
      }
    };
    const schedule = () => {
      clearTimeout(timer);
      timer = setTimeout(measure, FIT_DEBOUNCE_MS);
    };
    const observer = new ResizeObserver(schedule);
    for (const r of [headerRef, contentRef, footerRef]) if (r.current) observer.observe(r.current);
    // A hidden web view runs no rendering steps, so no ResizeObserver reports its first layout: every render
    // measures too, and the host sizes the hidden window before it first shows.
    scheduleFit.current = schedule;
    return () => {
      observer.disconnect();
      clearTimeout(timer);
      scheduleFit.current = null;
    };
  }, []);
  useEffect(() => {
    scheduleFit.current?.();
  });
}

function Frame({ viewKey, still, header, footer, children }) {
  const headerRef = useRef(null);
  const contentRef = useRef(null);
  const footerRef = useRef(null);
  useWindowFit(headerRef, contentRef, footerRef);
  // Each view opens at its top, not where the other one was scrolled to.
  useLayoutEffect(() => {
    const scroller = contentRef.current?.parentElement;  // .frame-middle scrolls
    if (scroller) scroller.scrollTop = 0;
  }, [viewKey]);
  return (
    <main class={still ? 'frame still' : 'frame'}>
      <header class="frame-header" ref={headerRef}>
        {header}
      </header>
      <div class="frame-middle">
        <div class="frame-content" ref={contentRef}>
          {children}
        </div>
      </div>
      <footer class="frame-footer" ref={footerRef}>
        {footer}
      </footer>
    </main>
  );
}

function GearIcon() {
  return (
    <svg width="15" height="15" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.4" aria-hidden="true">
      <circle cx="8" cy="8" r="2.1" />
      <path
        stroke-linejoin="round"
        d="M6.9 1.5h2.2l.4 1.8 1.3.7 1.7-.7 1.1 1.9-1.4 1.2v1.4l1.4 1.2-1.1 1.9-1.7-.7-1.3.7-.4 1.8H6.9l-.4-1.8-1.3-.7-1.7.7-1.1-1.9 1.4-1.2V7.3L2.4 6.1l1.1-1.9 1.7.7 1.3-.7.4-1.8z"
      />
    </svg>
  );
}

// A clock face with an arrow turning back round it.
function HistoryIcon() {
  return (
    <svg width="15" height="15" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.4" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
      <path d="M2.6 8A5.4 5.4 0 1 1 4.2 11.8" />
      <path d="M1.1 6.6 2.6 8.1 4.1 6.6" />
      <path d="M8 5.1v3.1l2 1.3" />
    </svg>
  );
}

function RefreshIcon() {
  return (
    <svg width="15" height="15" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
      <path d="M13.2 8a5.2 5.2 0 1 1-1.6-3.75" />
      <path d="M13.3 2.4v2.9h-2.9" />
    </svg>
  );
}

// The last-update text: how long ago the newest answer came, "carregando" before any snapshot, and
// "sem dados" when every service failed.
function lastUpdateText(latest, loading, now) {
  if (latest) return formatAgo(latest, now);
  return loading ? 'carregando' : 'sem dados';
}

function Header({ busy, manualRefresh, replay, latest, live, loading, now, settingsOpen, onSettings, historyOpen, onHistory, historyButton, onRefresh }) {
  return (
    <>
      <AppMark animate={busy} replay={replay} height={18} />
      <Wordmark />
      <span class={live ? 'last-update live' : 'last-update'}>
        <span class="dot" aria-hidden="true" />
        <span class="num">{lastUpdateText(latest, loading, now)}</span>
      </span>
      <button
        type="button"
        class="icon-button"
        ref={historyButton}
        title="Histórico"
        aria-label="Histórico"
        aria-pressed={historyOpen ? 'true' : 'false'}
        onClick={onHistory}
      >
        <HistoryIcon />
      </button>
      <button
        type="button"
        class="icon-button"
        title="Configurações"
        aria-label="Configurações"
        aria-pressed={settingsOpen ? 'true' : 'false'}
        onClick={onSettings}
      >
        <GearIcon />
      </button>
      <button
        type="button"
        class={manualRefresh ? 'icon-button refresh spinning' : 'icon-button refresh'}
        title="Atualizar"
        aria-label="Atualizar"
        onClick={onRefresh}
      >
        <RefreshIcon />
      </button>
    </>
  );
}

function Footer({ version, available, updating, updateError, onInstall }) {
  let updateButton = null;
  if (available) {
    const notes = typeof available.notes === 'string' && available.notes ? available.notes : '';
    const label = updating ? 'Atualizando…' : updateError ? 'Tentar de novo' : `Atualizar para ${available.version}`;
    const title = updateError || notes || `Instalar a versão ${available.version}`;
    updateButton = (
      <button type="button" class="footer-button update" title={title} disabled={updating} onClick={onInstall}>
        {label}
      </button>
    );
  }
  return (
    <>
      <span class="credit">
        by Norvane{version ? <span class="num">{` · v${version}`}</span> : null}
      </span>
      {updateButton}
      {inHost ? (
        <button type="button" class="footer-button" onClick={() => invoke('quit').catch(() => {})}>
          Sair
        </button>
      ) : null}
    </>
  );
}

function start() {
  const mount = document.getElementById('app');
  if (mount) render(<App />, mount);
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
