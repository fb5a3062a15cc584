// A card-shaped stand-in for an enabled service whose first snapshot has not arrived.
import { ProviderMark, displayNames } from '../marks.jsx';

function Ghost({ delayed }) {
  return (
    <div class={delayed ? 'ghost-gauge later' : 'ghost-gauge'}>
      <span class="ghost" style={{ width: '45%', height: '8px' }} />
      <span class="ghost" style={{ width: '35%', height: '26px' }} />
      <span class="ghost" style={{ width: '100%', height: '8px' }} />
    </div>
  );
}

export function PlaceholderCard({ id }) {
  const name = displayNames[id] ?? id;
  return (
    <section class="placeholder" aria-busy="true" aria-label={`Carregando ${name}`} data-provider={id}>
      <div class="card-head">
        <ProviderMark id={id} size={15} />
        <span class="card-name">{name}</span>
        <span class="placeholder-status label">buscando…</span>
      </div>
      <div class="ghost-gauges">
        <Ghost />
        <Ghost delayed />
      </div>
    </section>
  );
}
