// The week's models of a service: a summary bar with the leading model, and one row per model when open.
import { formatCompact, formatUsd, prettyModelName, totalTokens } from '../format.js';
import { Collapse } from './Collapse.jsx';
import { Chevron } from './Costs.jsx';

const SHADES = [1, 0.7, 0.5, 0.36, 0.26];
export const modelShade = (i) => SHADES[i] ?? 0.18;

export function shareText(share) {
  if (share >= 0.995) return '100%';
  if (share < 0.01) return '<1%';
  return `${Math.round(share * 100)}%`;
}

export function modelShares(models) {
  const total = models.reduce((sum, m) => sum + totalTokens(m.tokens), 0);
  return models.map((m) => (total > 0 ? totalTokens(m.tokens) / total : 0));
}

// The accent colour at a given strength, mixed into transparency.
export const tint = (color, shade) => `color-mix(in srgb, ${color} ${Math.round(shade * 1000) / 10}%, transparent)`;

function CheckIcon() {
  return (
    <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true" focusable="false" class="check">
      <path d="M2.5 6.3 5 8.6 9.6 3.6" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round" />
    </svg>
  );
}

export function Models({ id, models, cacheSaved, open, onToggle }) {
  const shares = modelShares(models);
  const lead = prettyModelName(models[0].model);
  const region = `models-${id}`;
  return (
    <div class="models">
      <button type="button" class={open ? 'models-summary open' : 'models-summary'} aria-expanded={open ? 'true' : 'false'} aria-controls={region} onClick={onToggle}>
        <span class="label">Modelos · 7 dias</span>
        <span class="models-bar" aria-hidden="true">
          {models.map((m, i) => (
            <span key={`${m.model}-${i}`} style={{ flexGrow: shares[i], background: tint('var(--accent)', modelShade(i)) }} />
          ))}
        </span>
        <span class="models-lead" title={lead}>
          {lead} <b class="num">{shareText(shares[0])}</b>
        </span>
        <Chevron />
      </button>
      <Collapse open={open} id={region} class="models-region">
        {models.map((m, i) => (
          <div class="model-row" key={`${m.model}-${i}`}>
            <span class="model-name" title={m.model}>
              {prettyModelName(m.model)}
            </span>
            <span class="model-share num">{shareText(shares[i])}</span>
            <span class="model-value num">{m.priced ? formatUsd(m.tokens?.costUsd) : `${formatCompact(totalTokens(m.tokens))} tokens`}</span>
            <span class="model-track">
              <span style={{ width: `${Math.max(2, shares[i] * 100)}%`, background: tint('var(--accent)', modelShade(i)) }} />
            </span>
            <span class="model-detail num">
              {formatCompact(m.tokens?.inputTokens)} entrada · {formatCompact(m.tokens?.outputTokens)} saída · {formatCompact(m.tokens?.cacheReadTokens)} cache
            </span>
          </div>
        ))}
        {cacheSaved > 0.005 ? (
          <div class="cache-note">
            <CheckIcon />
            <span>
              Cache poupou <b class="num">{formatUsd(cacheSaved)}</b> em 7 dias
            </span>
          </div>
        ) : null}
      </Collapse>
    </div>
  );
}
