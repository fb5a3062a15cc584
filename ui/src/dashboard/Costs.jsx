// Estimated values: today's figure in the toggle, the three periods and the daily chart when open.
import { useState } from 'preact/hooks';
import { formatCompact, formatUsd, totalTokens } from '../format.js';
import { Collapse } from './Collapse.jsx';

export function Chevron({ size = 10 }) {
  return (
    <svg class="chevron" width={size} height={size} viewBox="0 0 10 10" aria-hidden="true" focusable="false">
      <path d="M2 3.6 5 6.6 8 3.6" fill="none" stroke="currentColor" stroke-width="1.4" stroke-linecap="round" stroke-linejoin="round" />
    </svg>
  );
}

const periods = [
  ['Hoje', 'today'],
  ['7 dias', 'last7Days'],
  ['30 dias', 'last30Days'],
];

// Short pt-BR weekday of a yyyy-mm-dd day, at local noon: "seg", "ter", … "sáb", "dom".
export function weekday(date) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(date ?? ''));
  if (!m) return '';
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12);
  return d.toLocaleDateString('pt-BR', { weekday: 'short' }).replace('.', '');
}

function DailyChart({ daily, priced }) {
  const [hovered, setHovered] = useState(null);
  const valueOf = (e) => (priced ? Number(e.costUsd) || 0 : Number(e.tokens) || 0);
  const textOf = (e) => (priced ? formatUsd(e.costUsd) : `${formatCompact(e.tokens)} tokens`);
  const largest = Math.max(1e-9, ...daily.map(valueOf));
  const last = daily.length - 1;
  const shown = hovered ?? last;
  const dayName = hovered === null || hovered === last ? 'hoje' : weekday(daily[shown].date);
  return (
    <div class="daily">
      <div class="daily-caption">
        <span class="label">{priced ? 'Custo por dia' : 'Tokens por dia'}</span>
        <span class="daily-readout num">
          <span class="daily-day">{dayName}</span> <span class="daily-value">{textOf(daily[shown])}</span>
        </span>
      </div>
      <div class="daily-bars" onMouseLeave={() => setHovered(null)}>
        {daily.map((e, i) => {
          const name = weekday(e.date);
          const scale = Math.max(0.03, valueOf(e) / largest);
          const cls = ['daily-col', i === last ? 'last' : '', i === hovered ? 'hovered' : ''].filter(Boolean).join(' ');
          return (
            <div key={e.date || i} class={cls} aria-label={`${name}: ${textOf(e)}`} role="img" onMouseEnter={() => setHovered(i)}>
              <div class="daily-track">
                <div class="daily-bar" style={{ transform: `scaleY(${scale})` }} />
              </div>
              <span class="daily-tick">{name.slice(0, 3).toLowerCase()}</span>
            </div>
          );
        })}
      </div>
    </div>
  );
}

export function Costs({ id, tokens, open, onToggle }) {
  const priced = Boolean(tokens.priced);
  const todayText = priced ? formatUsd(tokens.today?.costUsd) : `${formatCompact(totalTokens(tokens.today))} tokens`;
  const daily = Array.isArray(tokens.daily) ? tokens.daily : [];
  const region = `costs-${id}`;
  return (
    <div class="costs">
      <button type="button" class={open ? 'toggle-row open' : 'toggle-row'} aria-expanded={open ? 'true' : 'false'} aria-controls={region} onClick={onToggle}>
        <span class="label">Valores estimados</span>
        <span class="toggle-spacer" />
        {open ? null : (
          <span class="costs-today num">
            Hoje <b>{todayText}</b>
          </span>
        )}
        <Chevron />
      </button>
      <Collapse open={open} id={region} class="costs-region">
        <div class="periods">
          {periods.map(([name, key]) => {
            const t = tokens[key] ?? {};
            return (
              <div class="period" key={key}>
                <span class="label">{name}</span>
                {priced ? (
                  <>
                    <span class="period-big num">{formatUsd(t.costUsd)}</span>
                    <span class="period-small num">{formatCompact(totalTokens(t))} tokens</span>
                  </>
                ) : (
                  <>
                    <span class="period-big num">{formatCompact(totalTokens(t))}</span>
                    <span class="period-small">tokens</span>
                  </>
                )}
              </div>
            );
          })}
        </div>
        {daily.length ? <DailyChart daily={daily} priced={priced} /> : null}
      </Collapse>
    </div>
  );
}
