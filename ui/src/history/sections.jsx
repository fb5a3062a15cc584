// The history view's four sections: cost per day, tokens per model, the limit windows over the week and the
// minutes of activity per day. The charts are drawn in the pixels of their box (measured), so bars and
// cells land on whole pixels at the popover's width.
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { formatCompact, formatDay, formatMinutes, formatUsd, formatWeekdayDay, prettyModelName } from '../format.js';
import { ProviderMark, accentVar } from '../marks.jsx';
import { modelShade, shareText, tint } from '../dashboard/Models.jsx';
import {
  ACTIVITY_STEPS,
  activityRows,
  activityStep,
  costParts,
  limitEnd,
  limitGroups,
  knownService,
  limitRuns,
  LIMIT_SPAN_MS,
  serviceName,
  servicesOf,
  sum,
} from './derive.js';

// The popover's content width, until the box has been measured.
const CONTENT_WIDTH = 326;

function useWidth(fallback = CONTENT_WIDTH) {
  const ref = useRef(null);
  const [width, setWidth] = useState(fallback);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return undefined;
    const read = () => {
      const w = Math.floor(el.getBoundingClientRect().width);
      if (w > 0) setWidth(w);
    };
    read();
    if (typeof ResizeObserver !== 'function') return undefined;
    const observer = new ResizeObserver(read);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  return [ref, width];
}

const colourOf = (service) => (service ? accentVar(service) : 'var(--text-3)');
// A service's mark, or a plain square of its colour for one the page has no mark for.
function ServiceMark({ id }) {
  if (knownService(id)) return <ProviderMark id={id} size={12} />;
  return <span class="swatch" style={{ background: colourOf(id) }} />;
}

const dayWord = (date, today) => (date === today ? 'hoje' : formatDay(date));
const periodWords = (n) => (n > 0 ? `nestes ${n} dias` : 'no período');

function Caption({ id, title, children }) {
  return (
    <div class="history-caption">
      <h2 class="label" id={id}>
        {title}
      </h2>
      {children}
    </div>
  );
}

// The day under the pointer, or the last day: "hoje $1.25".
function Readout({ day, today, value }) {
  return (
    <span class="history-readout num">
      <span class="history-readout-day">{dayWord(day.date, today)}</span> <span class="history-readout-value">{value}</span>
    </span>
  );
}

// The first, middle and last day under a daily chart.
function DayTicks({ days, today }) {
  if (!days.length) return null;
  const middle = days[Math.floor((days.length - 1) / 2)];
  return (
    <div class="day-ticks num" aria-hidden="true">
      <span>{formatDay(days[0].date)}</span>
      <span>{formatDay(middle.date)}</span>
      <span>{dayWord(days[days.length - 1].date, today)}</span>
    </div>
  );
}

function EmptyLine({ children }) {
  return <p class="history-empty-line">{children}</p>;
}

// Whole-pixel columns: column i spans [left, right) of a chart `width` wide, less the gap between bars.
function columns(n, width) {
  const slot = width / n;
  const gap = slot >= 8 ? 3 : 1;
  return Array.from({ length: n }, (_, i) => {
    const left = Math.round(i * slot);
    const right = Math.round((i + 1) * slot);
    return { left, right, bar: Math.max(1, right - left - gap), centre: (left + right - gap) / 2 };
  });
}

const COST_HEIGHT = 64;

function costText(day, services) {
  const parts = costParts(day, services);
  const split = parts.length > 1 ? ` (${parts.map((p) => `${p.id ? serviceName(p.id) : 'outros'} ${formatUsd(p.value)}`).join(', ')})` : '';
  return `${formatWeekdayDay(day.date)}: ${formatUsd(day.costUsd)}${split}`;
}

export function CostSection({ history }) {
  const { days, today } = history;
  const [hovered, setHovered] = useState(null);
  const [box, width] = useWidth();
  const services = servicesOf(days, 'costUsd');
  const total = sum(days.map((d) => d.costUsd));
  const largest = Math.max(0, ...days.map((d) => d.costUsd));
  const rest = total - sum(services.map((s) => s.total));
  const legend = rest > 0.005 ? [...services, { id: null, total: rest }] : services;
  const cols = columns(days.length, width);
  const shown = days[hovered ?? days.length - 1];
  const usable = COST_HEIGHT - 1;
  return (
    <section class="history-section" aria-labelledby="history-cost">
      <Caption id="history-cost" title="Custo por dia">
        {largest > 0 ? <Readout day={shown} today={today} value={formatUsd(shown.costUsd)} /> : null}
      </Caption>
      {largest > 0 ? (
        <>
          <p class="history-total num">
            <b>{formatUsd(total)}</b> em {days.length} dias
          </p>
          <div class="chart-box" ref={box}>
            <svg
              class="cost-chart"
              width={width}
              height={COST_HEIGHT}
              viewBox={`0 0 ${width} ${COST_HEIGHT}`}
              role="group"
              aria-label={`Custo por dia, ${days.length} dias`}
              onMouseLeave={() => setHovered(null)}
            >
              <rect class="chart-baseline" x="0" y={COST_HEIGHT - 1} width={width} height="1" />
              {days.map((day, i) => {
                const c = cols[i];
                const height = day.costUsd > 0 ? Math.max(2, Math.round((day.costUsd / largest) * usable)) : 0;
                let below = 0;
                const label = costText(day, services);
                return (
                  <g key={day.date || i} class={i === hovered ? 'cost-bar hovered' : 'cost-bar'} role="img" aria-label={label} onMouseEnter={() => setHovered(i)}>
                    <title>{label}</title>
                    <rect class="chart-hit" x={c.left} y="0" width={c.right - c.left} height={COST_HEIGHT} />
                    {costParts(day, services).map((p) => {
                      const top = Math.round(((below + p.value) / day.costUsd) * height);
                      const bottom = Math.round((below / day.costUsd) * height);
                      below += p.value;
                      if (top === bottom) return null;
                      return (
                        <rect
                          key={p.id ?? 'rest'}
                          x={c.left}
                          y={COST_HEIGHT - 1 - top}
                          width={c.bar}
                          height={top - bottom}
                          style={{ fill: colourOf(p.id) }}
                        />
                      );
                    })}
                  </g>
                );
              })}
            </svg>
          </div>
          <DayTicks days={days} today={today} />
          <ul class="history-legend">
            {legend.map((s) => (
              <li key={s.id ?? 'rest'}>
                <ServiceMark id={s.id} />
                <span class="legend-name">{s.id ? serviceName(s.id) : 'Outros'}</span>
                <span class="legend-value num">{formatUsd(s.total)}</span>
              </li>
            ))}
          </ul>
        </>
      ) : (
        <EmptyLine>Nenhum custo estimado {periodWords(days.length)}.</EmptyLine>
      )}
    </section>
  );
}

const MODEL_HEIGHT = 56;

// Each model's colour: its service's, lighter for each further model of the same service.
function modelColours(models) {
  const seen = new Map();
  return models.map((m) => {
    const i = seen.get(m.service) ?? 0;
    seen.set(m.service, i + 1);
    return tint(colourOf(m.service), modelShade(i));
  });
}

function modelTitle(model) {
  const pretty = prettyModelName(model);
  return pretty.toLowerCase() === model.toLowerCase() ? model : `${pretty} (${model})`;
}

export function ModelSection({ history }) {
  const { days, today } = history;
  const models = history.models.filter((m) => m.tokens.some((t) => t > 0));
  const [hovered, setHovered] = useState(null);
  const [box, width] = useWidth();
  const n = days.length;
  const stacks = days.map((_, i) => {
    let acc = 0;
    return models.map((m) => (acc += m.tokens[i]));
  });
  const largest = Math.max(0, ...stacks.map((s) => s[s.length - 1] ?? 0));
  const colours = modelColours(models);
  const totals = models.map((m) => sum(m.tokens));
  const allTokens = sum(totals) || 1;
  const cols = columns(n, width);
  const x = (i) => (n === 1 ? width / 2 : cols[i].centre);
  const y = (v) => MODEL_HEIGHT - 1 - (largest > 0 ? (v / largest) * (MODEL_HEIGHT - 2) : 0);
  const shownIndex = hovered ?? n - 1;
  const shown = stacks[shownIndex]?.[models.length - 1] ?? 0;
  const band = (k) => {
    const top = days.map((_, i) => `${x(i).toFixed(1)},${y(stacks[i][k]).toFixed(1)}`);
    const bottom = days.map((_, i) => `${x(i).toFixed(1)},${y(k > 0 ? stacks[i][k - 1] : 0).toFixed(1)}`).reverse();
    return { area: `M${top.join('L')}L${bottom.join('L')}Z`, edge: `M${top.join('L')}` };
  };
  return (
    <section class="history-section" aria-labelledby="history-models">
      <Caption id="history-models" title="Tokens por modelo">
        {largest > 0 ? <Readout day={days[shownIndex]} today={today} value={`${formatCompact(shown)} tokens`} /> : null}
      </Caption>
      {largest > 0 ? (
        <>
          <div class="chart-box" ref={box}>
            <svg
              class="model-chart"
              width={width}
              height={MODEL_HEIGHT}
              viewBox={`0 0 ${width} ${MODEL_HEIGHT}`}
              role="img"
              aria-label={`Tokens por modelo, ${n} dias: ${models.map((m) => `${prettyModelName(m.model)} ${formatCompact(sum(m.tokens))}`).join(', ')}`}
              onMouseLeave={() => setHovered(null)}
            >
              <rect class="chart-baseline" x="0" y={MODEL_HEIGHT - 1} width={width} height="1" />
              {models.map((m, k) => {
                const { area, edge } = band(k);
                return (
                  <g key={`${m.service}:${m.model}`} class="model-band">
                    <title>{`${prettyModelName(m.model)}: ${formatCompact(sum(m.tokens))} tokens`}</title>
                    <path d={area} style={{ fill: colours[k] }} />
                    <path d={edge} class="model-edge" style={{ stroke: colours[k] }} />
                  </g>
                );
              })}
              {hovered !== null ? <rect class="chart-cursor" x={Math.round(x(hovered))} y="0" width="1" height={MODEL_HEIGHT - 1} /> : null}
              {cols.map((c, i) => (
                <rect key={i} class="chart-hit" x={c.left} y="0" width={c.right - c.left} height={MODEL_HEIGHT} onMouseEnter={() => setHovered(i)} />
              ))}
            </svg>
          </div>
          <DayTicks days={days} today={today} />
          <ul class="history-legend models">
            {models.map((m, k) => (
              <li key={`${m.service}:${m.model}`}>
                <span class="swatch" style={{ background: colours[k] }} />
                <span class="legend-name" title={modelTitle(m.model)}>
                  {prettyModelName(m.model)}
                </span>
                <span class="legend-share num">{shareText(totals[k] / allTokens)}</span>
                <span class="legend-value num">{formatCompact(totals[k])}</span>
              </li>
            ))}
          </ul>
        </>
      ) : (
        <EmptyLine>Nenhum token por modelo {periodWords(n)}.</EmptyLine>
      )}
    </section>
  );
}

const LIMIT_HEIGHT = 34;
const DAY_MS = 24 * 3_600_000;

// Local midnights inside the week that ends at `end`, as x positions in a chart `width` wide.
function midnights(end, width) {
  const start = end - LIMIT_SPAN_MS;
  const d = new Date(start);
  d.setHours(24, 0, 0, 0);
  const out = [];
  for (let t = d.getTime(); t < end; t = new Date(t + DAY_MS + 2 * 3_600_000).setHours(0, 0, 0, 0)) {
    out.push(Math.round(((t - start) / LIMIT_SPAN_MS) * width));
  }
  return out;
}

function LimitChart({ window: w, end }) {
  const [box, width] = useWidth(150);
  const name = serviceName(w.service);
  const last = w.points[w.points.length - 1].percent;
  const peak = Math.max(...w.points.filter((p) => p.at >= end - LIMIT_SPAN_MS).map((p) => p.percent), last);
  const runs = limitRuns(w.points, end, width, LIMIT_HEIGHT);
  const base = LIMIT_HEIGHT - 1.5;
  const label = `${name} · ${w.label}: ${Math.round(last)}% agora, no máximo ${Math.round(peak)}% em 7 dias`;
  const hot = last >= 90;
  return (
    <div class="limit" style={{ '--accent': colourOf(w.service) }}>
      <div class="limit-head">
        <span class="limit-label" title={w.label}>
          {w.label}
        </span>
        <span class={hot ? 'limit-value num hot' : 'limit-value num'}>{Math.round(last)}%</span>
      </div>
      <div class="chart-box" ref={box}>
        <svg class="limit-chart" width={width} height={LIMIT_HEIGHT} viewBox={`0 0 ${width} ${LIMIT_HEIGHT}`} role="img" aria-label={label}>
          <title>{label}</title>
          <rect class="limit-field" x="0" y="0" width={width} height={LIMIT_HEIGHT} rx="3" />
          {midnights(end, width).map((x) => (
            <rect key={x} class="limit-day" x={x} y="0" width="1" height={LIMIT_HEIGHT} />
          ))}
          {runs.map((run, i) =>
            run.length === 1 ? (
              <circle key={i} class="limit-dot" cx={run[0][0]} cy={run[0][1]} r="1.6" />
            ) : (
              <g key={i}>
                <path class="limit-area" d={`M${run[0][0].toFixed(1)},${base}L${run.map((p) => p.map((v) => v.toFixed(1)).join(',')).join('L')}L${run[run.length - 1][0].toFixed(1)},${base}Z`} />
                <path class="limit-line" d={`M${run.map((p) => p.map((v) => v.toFixed(1)).join(',')).join('L')}`} />
              </g>
            ),
          )}
        </svg>
      </div>
    </div>
  );
}

export function LimitSection({ history }) {
  const groups = limitGroups(history.limits);
  const end = history.limits.length ? limitEnd(history.limits) : 0;
  return (
    <section class="history-section" aria-labelledby="history-limits">
      <Caption id="history-limits" title="Limites · últimos 7 dias">
        {groups.length ? <span class="history-readout num">0–100%</span> : null}
      </Caption>
      {groups.length ? (
        groups.map((g) => (
          <div class="limit-group" key={g.service} aria-label={serviceName(g.service)} role="group">
            <div class="limit-service">
              <ServiceMark id={g.service} />
              <span>{serviceName(g.service)}</span>
            </div>
            <div class="limit-grid">
              {g.windows.map((w, i) => (
                <LimitChart key={`${w.window}-${i}`} window={w} end={end} />
              ))}
            </div>
          </div>
        ))
      ) : (
        <EmptyLine>Nenhum limite registrado nos últimos 7 dias.</EmptyLine>
      )}
    </section>
  );
}

export function ActivitySection({ history }) {
  const { days, today } = history;
  const rows = activityRows(days);
  const total = sum(rows.map((r) => r.total));
  return (
    <section class="history-section" aria-labelledby="history-activity">
      <Caption id="history-activity" title="Tempo de uso por dia">
        {rows.length ? <span class="history-readout num">{formatMinutes(total)}</span> : null}
      </Caption>
      {rows.length ? (
        <>
          {rows.map((r) => {
            const active = r.minutes.filter((m) => m > 0).length;
            return (
              <div class="heat-row" key={r.id} style={{ '--accent': colourOf(r.id) }}>
                <div class="heat-head">
                  <ServiceMark id={r.id} />
                  <span class="legend-name">{serviceName(r.id)}</span>
                  <span class="legend-value num">{formatMinutes(r.total)}</span>
                </div>
                <div
                  class={days.length > 45 ? 'heat-strip dense' : 'heat-strip'}
                  style={{ gridTemplateColumns: `repeat(${days.length}, minmax(0, 1fr))` }}
                  role="img"
                  aria-label={`${serviceName(r.id)}: ${formatMinutes(r.total)} em ${days.length} dias, ${active} ${active === 1 ? 'dia' : 'dias'} com uso`}
                >
                  {r.minutes.map((m, i) => {
                    const step = ACTIVITY_STEPS[activityStep(m)];
                    return (
                      <span
                        key={days[i].date || i}
                        class="heat-cell"
                        title={`${formatWeekdayDay(days[i].date)}: ${formatMinutes(m)}`}
                        style={step.shade > 0 ? { background: tint('var(--accent)', step.shade) } : null}
                      />
                    );
                  })}
                </div>
              </div>
            );
          })}
          <DayTicks days={days} today={today} />
          <ul class="heat-legend" aria-label="Intensidade">
            {ACTIVITY_STEPS.map((s) => (
              <li key={s.label}>
                <span class="heat-cell" style={s.shade > 0 ? { background: tint('var(--text-2)', s.shade) } : null} />
                {s.label}
              </li>
            ))}
          </ul>
        </>
      ) : (
        <EmptyLine>Nenhum tempo de uso registrado {periodWords(days.length)}.</EmptyLine>
      )}
    </section>
  );
}
