// One card per service: header, main gauges, other windows, activity, message, estimated values, models.
import { useState } from 'preact/hooks';
import { formatAgo, formatMinutes, formatResetIn, paceParts } from '../format.js';
import { ProviderMark, Star, accentVar } from '../marks.jsx';
import { readPref, writePref } from '../storage.js';
import { Costs } from './Costs.jsx';
import { AnimatedPercent, Meter } from './Meter.jsx';
import { Models } from './Models.jsx';

const MAIN_IDS = ['five_hour', 'seven_day'];

export const isHot = (w) => Number.isFinite(w?.usedPercent) && w.usedPercent >= 90;

export function splitWindows(windows) {
  const list = Array.isArray(windows) ? windows : [];
  const main = MAIN_IDS.map((id) => list.find((w) => w.id === id)).filter(Boolean);
  const other = list.filter((w) => !MAIN_IDS.includes(w.id));
  return { main, other };
}

function statusText(snapshot, now) {
  switch (snapshot.status) {
    case 'ok':
      return null;
    case 'stale':
      return { text: `de ${formatAgo(snapshot.updatedAt, now)}`, hot: false };
    case 'error':
      return { text: 'erro', hot: true };
    default:
      return { text: 'sem login', hot: false };
  }
}

// The pace under a meter: how the use compares with the time gone by and, under it in the hot colour, when
// the limit comes before the reset. As text it reads as the one line `meterly status` writes.
function Pace({ parts }) {
  const limit = parts.state === 'limite atingido';
  return (
    <div class="pace num">
      <span class={limit ? 'pace-state hot' : 'pace-state'}>{parts.state}</span>
      {parts.exhaustion ? (
        <>
          <span class="pace-sep"> · </span>
          <span class="pace-out hot">{parts.exhaustion}</span>
        </>
      ) : null}
    </div>
  );
}

// The tick on the meter follows the figures while the line under it stands: both go once the reset passes.
function paceOf(w, now) {
  const parts = paceParts(w, now);
  return parts ? { parts, mark: w.pace.elapsed } : { parts: null, mark: null };
}

function Gauge({ window: w, now }) {
  const reset = formatResetIn(w.resetsAt, now);
  const value = Number.isFinite(w.usedPercent) ? w.usedPercent : 0;
  const pace = paceOf(w, now);
  return (
    <div class={isHot(w) ? 'gauge hot' : 'gauge'}>
      <span class="label">{w.label}</span>
      <div class="gauge-value num">
        <span class="gauge-number">
          <AnimatedPercent value={value} />
        </span>
        <span class="gauge-unit">%</span>
      </div>
      <Meter value={value} size="large" label={w.label} mark={pace.mark} />
      {pace.parts ? <Pace parts={pace.parts} /> : null}
      {reset ? <span class="gauge-reset num">reseta em {reset}</span> : null}
    </div>
  );
}

function WindowRow({ window: w, now }) {
  const value = Number.isFinite(w.usedPercent) ? w.usedPercent : 0;
  const label = String(w.label ?? '').replace(/^Semana · /, '');
  const pace = paceOf(w, now);
  return (
    <div class={isHot(w) ? 'window-row hot' : 'window-row'}>
      <span class="window-row-label" title={label}>
        {label}
      </span>
      <Meter value={value} size="small" label={label} mark={pace.mark} />
      <span class="window-row-value num">{Math.round(value)}%</span>
      {pace.parts ? <Pace parts={pace.parts} /> : null}
    </div>
  );
}

export function ProviderCard({ snapshot, now, favorite, onToggleFavorite, index }) {
  const id = snapshot.id;
  // Read once, when the card is created; later snapshots of the same service keep these.
  const [costsOpen, setCostsOpen] = useState(() => readPref(`meterly.costs.${id}`) !== '0');
  const [modelsOpen, setModelsOpen] = useState(() => readPref(`meterly.models.${id}`) === '1');

  const { main, other } = splitWindows(snapshot.windows);
  const status = statusText(snapshot, now);
  const stale = snapshot.status === 'stale';
  const activity = snapshot.activity;
  const tokens = snapshot.tokens;
  const message = typeof snapshot.message === 'string' ? snapshot.message : '';

  const toggleCosts = () => {
    const next = !costsOpen;
    setCostsOpen(next);
    writePref(`meterly.costs.${id}`, next ? '1' : '0');
  };
  const toggleModels = () => {
    const next = !modelsOpen;
    setModelsOpen(next);
    writePref(`meterly.models.${id}`, next ? '1' : '0');
  };

  return (
    <section
      class={stale ? 'card stale' : 'card'}
      data-provider={id}
      aria-label={snapshot.name}
      style={{ '--accent': accentVar(id), animationDelay: `${70 * (index || 0)}ms` }}
    >
      <div class="card-head">
        <ProviderMark id={id} size={15} />
        <span class="card-name">{snapshot.name}</span>
        {snapshot.plan ? <span class="plan label">{snapshot.plan}</span> : null}
        {status ? <span class={status.hot ? 'card-status label hot' : 'card-status label'}>{status.text}</span> : null}
        <button
          type="button"
          class={status ? 'star-button after-status' : 'star-button'}
          title={favorite ? 'Tirar dos favoritos' : 'Favoritar (aparece na barra de tarefas)'}
          aria-label={favorite ? 'Tirar dos favoritos' : 'Favoritar'}
          aria-pressed={favorite ? 'true' : 'false'}
          onClick={() => onToggleFavorite(id)}
        >
          <Star filled={favorite} />
        </button>
      </div>

      {main.length ? (
        <div class={main.length === 2 ? 'gauges two' : 'gauges'}>
          {main.map((w) => (
            <Gauge key={w.id} window={w} now={now} />
          ))}
        </div>
      ) : null}

      {other.length ? (
        <div class="window-rows">
          {other.map((w, i) => (
            <WindowRow key={`${w.id}-${i}`} window={w} now={now} />
          ))}
        </div>
      ) : null}

      {activity && activity.weekMinutes > 0 ? (
        <div class="activity-line">
          <span class="label">Tempo de uso</span>
          <span class="num">
            <b>{formatMinutes(activity.todayMinutes)}</b> hoje
          </span>
          <span class="num">{formatMinutes(activity.weekMinutes)} em 7 dias</span>
        </div>
      ) : null}

      {message ? <div class={`card-message ${snapshot.status}`}>{message}</div> : null}

      {!tokens && snapshot.readingLogs ? (
        <div class="reading-notice">
          <span class="reading-dot" aria-hidden="true" />
          <span>Lendo o histórico de uso… a primeira leitura pode levar alguns minutos.</span>
        </div>
      ) : null}

      {tokens ? <Costs id={id} tokens={tokens} open={costsOpen} onToggle={toggleCosts} /> : null}
      {tokens && Array.isArray(tokens.models) && tokens.models.length ? (
        <Models id={id} models={tokens.models} cacheSaved={tokens.last7Days?.cacheSavedUsd} open={modelsOpen} onToggle={toggleModels} />
      ) : null}
    </section>
  );
}
