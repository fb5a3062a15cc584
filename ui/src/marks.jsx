// The small pieces of artwork the views share: one glyph per service, the application mark with its three
// bars, the wordmark and the favourite star. All are drawn here as vectors.
import { useMemo } from 'preact/hooks';

export const displayNames = { claude: 'Claude', codex: 'ChatGPT', antigravity: 'Antigravity', grok: 'Grok', kimi: 'Kimi' };

export function accentVar(id) {
  return Object.hasOwn(displayNames, id) ? `var(--${id})` : 'var(--brand)';
}

// 24 x 24 glyphs, filled with the current colour.
const glyphs = {
  // four overlapping petals around a small hole
  claude: (
    <path
      fill-rule="evenodd"
      d="M12 2.5a4.5 4.5 0 0 1 4.5 4.5 4.5 4.5 0 0 1 0 10A4.5 4.5 0 0 1 12 21.5a4.5 4.5 0 0 1-4.5-4.5 4.5 4.5 0 0 1 0-10A4.5 4.5 0 0 1 12 2.5ZM12 10a2 2 0 1 0 0 4 2 2 0 0 0 0-4Z"
    />
  ),
  // a terminal prompt in a rounded frame
  codex: (
    <path
      fill-rule="evenodd"
      d="M6 3h12a3 3 0 0 1 3 3v12a3 3 0 0 1-3 3H6a3 3 0 0 1-3-3V6a3 3 0 0 1 3-3Zm.9 5.6 3.4 3.4-3.4 3.4 1.4 1.4 4.8-4.8-4.8-4.8-1.4 1.4ZM12.5 15.2v2h5v-2h-5Z"
    />
  ),
  // a chevron lifting off a ground line
  antigravity: (
    <path d="M12 2.8 20.4 11.2 17.6 14 12 8.4 6.4 14 3.6 11.2 12 2.8ZM4 18h16a1.6 1.6 0 0 1 0 3.2H4A1.6 1.6 0 0 1 4 18Z" />
  ),
  // a dot with two rings of signal
  grok: (
    <path
      fill-rule="evenodd"
      d="M12 9.6a2.4 2.4 0 1 1 0 4.8 2.4 2.4 0 0 1 0-4.8ZM12 5.2a6.8 6.8 0 1 1 0 13.6 6.8 6.8 0 0 1 0-13.6Zm0 2a4.8 4.8 0 1 0 0 9.6 4.8 4.8 0 0 0 0-9.6ZM12 1.2a10.8 10.8 0 1 1 0 21.6 10.8 10.8 0 0 1 0-21.6Zm0 2a8.8 8.8 0 1 0 0 17.6 8.8 8.8 0 0 0 0-17.6Z"
    />
  ),
  // a crescent
  kimi: <path d="M14.6 2.6A9.6 9.6 0 1 0 21.4 15a7.4 7.4 0 1 1-6.8-12.4Z" />,
};

export function ProviderMark({ id, size = 15, color }) {
  const glyph = glyphs[id];
  if (!glyph) return null;
  return (
    <svg
      class="provider-mark"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="currentColor"
      aria-hidden="true"
      focusable="false"
      style={{ color: color ?? accentVar(id), flex: 'none' }}
    >
      {glyph}
    </svg>
  );
}

export function Star({ filled, size = 13 }) {
  return (
    <svg
      class={filled ? 'star on' : 'star'}
      width={size}
      height={size}
      viewBox="0 0 16 16"
      aria-hidden="true"
      focusable="false"
    >
      <path
        d="M8 1.6l1.95 3.95 4.36.63-3.16 3.08.75 4.34L8 11.55l-3.9 2.05.75-4.34L1.69 6.18l4.36-.63L8 1.6z"
        stroke="currentColor"
        stroke-width="1.5"
        stroke-linejoin="round"
        stroke-linecap="round"
      />
    </svg>
  );
}

// The three bars cut out of the mark, in the image's own units (195 x 269), each standing on y 222.
const bars = [
  { x: 34, w: 21, h: 44 },
  { x: 67, w: 20, h: 70 },
  { x: 100, w: 21, h: 98 },
];

function randomId() {
  return 'mark-' + Math.random().toString(36).slice(2, 8).padEnd(6, '0');
}

// The mark image: a rounded tablet with a gauge arc across its top.
function MarkImage({ id }) {
  return (
    <>
      <defs>
        <linearGradient id={`${id}-fill`} x1="0" y1="0" x2="0.35" y2="1">
          <stop offset="0" stop-color="#f7ae45" />
          <stop offset="1" stop-color="#e2761a" />
        </linearGradient>
      </defs>
      <rect x="0" y="0" width="195" height="269" rx="46" fill={`url(#${id}-fill)`} />
      <path d="M40 92a58 58 0 0 1 115 0" fill="none" stroke="#fff" stroke-opacity=".9" stroke-width="15" stroke-linecap="round" />
      <path d="M97.5 92 126 58" stroke="#fff" stroke-opacity=".9" stroke-width="13" stroke-linecap="round" />
      <circle cx="97.5" cy="92" r="11" fill="#fff" fill-opacity=".9" />
    </>
  );
}

export function AppMark({ animate = false, replay = 0, height = 18 }) {
  const id = useMemo(randomId, []);
  const width = (height * 195) / 269;
  return (
    <svg
      key={replay}
      class={animate ? 'app-mark busy' : 'app-mark'}
      width={width}
      height={height}
      viewBox="0 0 195 269"
      aria-hidden="true"
      focusable="false"
    >
      <defs>
        <mask id={id} maskUnits="userSpaceOnUse" x="0" y="0" width="195" height="269">
          <rect x="0" y="0" width="195" height="269" fill="#fff" />
          {bars.map((b, i) => (
            <rect class="mark-bar" style={{ '--i': i }} x={b.x} y={222 - b.h} width={b.w} height={b.h} fill="#000" />
          ))}
        </mask>
      </defs>
      <g mask={`url(#${id})`}>
        <MarkImage id={id} />
      </g>
    </svg>
  );
}

// "Meterly" in strokes, on the wordmark's 51.5357 x 13 box; drawn through a mask so it takes the text colour.
const wordmarkSvg =
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 51.5357 13" fill="none" stroke="#000" stroke-width="1.55" stroke-linecap="round" stroke-linejoin="round">` +
  `<path d="M1 10.2V1.8l4.1 5.5 4.1-5.5v8.4"/>` +
  `<path d="M11.9 7.3h5.4a2.7 2.7 0 1 0-.8 2.1"/>` +
  `<path d="M21.2 2.4v6.2c0 1 .5 1.6 1.5 1.6M19.6 4.7h3.2"/>` +
  `<path d="M25.2 7.3h5.4a2.7 2.7 0 1 0-.8 2.1"/>` +
  `<path d="M33.4 10.2V7.2c0-1.7 1.2-2.6 2.9-2.6"/>` +
  `<path d="M39.2 1.2v7.4c0 1 .5 1.6 1.4 1.6"/>` +
  `<path d="M43.1 4.7l3 5.4M49.6 4.7l-4.3 7.4c-.4.7-.9.9-1.6.9"/>` +
  `</svg>`;
const wordmarkUrl = `url("data:image/svg+xml,${encodeURIComponent(wordmarkSvg)}")`;

export function Wordmark() {
  return (
    <span
      class="wordmark"
      role="img"
      aria-label="Meterly"
      style={{ maskImage: wordmarkUrl, WebkitMaskImage: wordmarkUrl }}
    />
  );
}
