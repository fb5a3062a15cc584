// The segmented meter: equal ticks with 2 px gaps, filled from the left to the clamped percentage, and a
// thin mark at the share of the window gone by when the window has a pace.
import { useAnimatedNumber } from './motion.js';

export function Meter({ value, size = 'large', label, mark = null }) {
  const v = Number.isFinite(value) ? value : 0;
  const clamped = Math.min(100, Math.max(0, v));
  const ticks = size === 'large' ? 20 : 24;
  const hot = v >= 90;
  const cells = Array.from({ length: ticks }, (_, i) => <span key={i} />);
  return (
    <div
      class={`meter ${size}${hot ? ' hot' : ''}`}
      role="progressbar"
      aria-valuemin="0"
      aria-valuemax="100"
      aria-valuenow={String(Math.round(clamped))}
      aria-label={label}
      style={{ '--v': clamped }}
    >
      <div class="meter-track">{cells}</div>
      <div class="meter-fill">{cells}</div>
      {Number.isFinite(mark) ? <span class="meter-mark" aria-hidden="true" style={{ '--m': Math.min(1, Math.max(0, mark)) }} /> : null}
    </div>
  );
}

export function AnimatedPercent({ value }) {
  const shown = useAnimatedNumber(Number.isFinite(value) ? value : 0);
  return <>{Math.round(shown)}</>;
}
