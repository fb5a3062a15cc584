// "Tempo de uso · 7 dias": the week's minutes of activity split by service or by model.
import { useState } from 'preact/hooks';
import { formatMinutes, prettyModelName } from '../format.js';
import { ProviderMark, accentVar } from '../marks.jsx';
import { readPref, writePref } from '../storage.js';
import { tint } from './Models.jsx';

const MODEL_SHADES = [1, 0.72, 0.52, 0.38, 0.28];
const modelShade = (i) => MODEL_SHADES[i] ?? 0.2;
const MAX_MODEL_ENTRIES = 7;

const byMinutes = (a, b) => b.minutes - a.minutes;

export function activityByService(snapshots) {
  return snapshots
    .filter((s) => s.activity)
    .map((s) => ({ key: s.id, provider: s.id, name: s.name, minutes: Number(s.activity.weekMinutes) || 0, shade: 1 }))
    .sort(byMinutes);
}

export function activityByModel(snapshots) {
  const all = [];
  for (const s of snapshots) {
    const models = Array.isArray(s.tokens?.models) ? s.tokens.models : [];
    models
      .filter((m) => m.minutes > 0)
      .sort(byMinutes)
      .forEach((m, i) =>
        all.push({ key: `${s.id}:${m.model}`, provider: s.id, name: prettyModelName(m.model), minutes: m.minutes, shade: modelShade(i) }),
      );
  }
  all.sort(byMinutes);
  if (all.length <= MAX_MODEL_ENTRIES) return all;
  const rest = all.slice(6).reduce((sum, e) => sum + e.minutes, 0);
  return [...all.slice(0, 6), { key: 'outros', provider: null, name: 'Outros', minutes: rest, shade: 0.3 }];
}

const colourOf = (e) => tint(e.provider ? accentVar(e.provider) : 'var(--text-3)', e.shade);

export function ActivityBlock({ snapshots }) {
  const [mix, setMix] = useState(() => (readPref('meterly.mix') === 'modelo' ? 'modelo' : 'ia'));
  const services = activityByService(snapshots);
  const total = services.reduce((sum, e) => sum + e.minutes, 0);
  if (!services.length || !(total > 0)) return null;
  const models = activityByModel(snapshots);
  const showModels = mix === 'modelo' && models.length > 0;
  const shown = showModels ? models : services;
  const shownTotal = shown.reduce((sum, e) => sum + e.minutes, 0);

  const choose = (value) => {
    setMix(value);
    writePref('meterly.mix', value);
  };

  return (
    <section class="activity" aria-label="Tempo de uso · 7 dias">
      <div class="activity-head">
        <span class="label">Tempo de uso · 7 dias</span>
        <span class="activity-total num">{formatMinutes(total)}</span>
        {models.length ? (
          <div class="split" role="radiogroup" aria-label="Dividir por">
            {[
              ['ia', 'IA'],
              ['modelo', 'Modelo'],
            ].map(([value, text]) => {
              const on = (value === 'modelo') === showModels;
              return (
                <button
                  type="button"
                  role="radio"
                  key={value}
                  aria-checked={on ? 'true' : 'false'}
                  tabIndex={on ? 0 : -1}
                  class={on ? 'on' : ''}
                  onClick={() => choose(value)}
                >
                  {text}
                </button>
              );
            })}
          </div>
        ) : null}
      </div>
      <div class="activity-bar" role="img" aria-label={shown.map((e) => `${e.name} ${formatMinutes(e.minutes)}`).join(', ')}>
        {shown
          .filter((e) => e.minutes > 0)
          .map((e) => (
            <span key={e.key} style={{ flexGrow: e.minutes, background: colourOf(e) }} />
          ))}
      </div>
      <ul class={showModels ? 'activity-legend one' : 'activity-legend'}>
        {shown.map((e) => (
          <li key={e.key} class={e.minutes > 0 ? '' : 'idle'}>
            {e.provider ? <ProviderMark id={e.provider} size={12} /> : <span class="others-mark" aria-hidden="true" />}
            <span class="legend-name" title={e.name}>
              {e.name}
            </span>
            <span class="legend-minutes num">{formatMinutes(e.minutes)}</span>
            <span class="legend-share num">{shownTotal > 0 ? Math.round((e.minutes / shownTotal) * 100) : 0}%</span>
          </li>
        ))}
      </ul>
      {showModels ? <p class="activity-note">Por modelo, só Claude e ChatGPT: os outros CLIs não registram o modelo.</p> : null}
    </section>
  );
}
