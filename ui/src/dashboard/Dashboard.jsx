// The main view: a card per snapshot in the host's order, a placeholder per service still loading, and
// the activity block.
import { ActivityBlock } from './ActivityBlock.jsx';
import { PlaceholderCard } from './Placeholder.jsx';
import { ProviderCard } from './ProviderCard.jsx';

export function Dashboard({ snapshots, now, favorites, pending, onToggleFavorite }) {
  return (
    <div class="dashboard">
      {snapshots.map((s, i) => (
        <ProviderCard key={s.id} snapshot={s} now={now} index={i} favorite={favorites.includes(s.id)} onToggleFavorite={onToggleFavorite} />
      ))}
      {pending.map((id) => (
        <PlaceholderCard key={`pending-${id}`} id={id} />
      ))}
      <ActivityBlock snapshots={snapshots} />
    </div>
  );
}
