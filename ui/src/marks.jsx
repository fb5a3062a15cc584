// The small pieces of artwork the views share: one mark per service, the application mark with its three
// bars, the wordmark and the favourite star. The service marks and the application mark are the very images
// the tray icon and the taskbar widget draw (core/assets, drawn by scripts/draw-marks.py), bundled into the
// script by the page build, so a mark on a card is the mark on the widget.
import { useMemo } from 'preact/hooks';
import claudeMark from '../../core/assets/marks/claude.png';
import codexMark from '../../core/assets/marks/codex.png';
import antigravityMark from '../../core/assets/marks/antigravity.png';
import grokMark from '../../core/assets/marks/grok.png';
import kimiMark from '../../core/assets/marks/kimi.png';
import trayMark from '../../core/assets/tray/tray-64.png';

export const displayNames = { claude: 'Claude', codex: 'ChatGPT', antigravity: 'Antigravity', grok: 'Grok', kimi: 'Kimi' };

export function accentVar(id) {
  return Object.hasOwn(displayNames, id) ? `var(--${id})` : 'var(--brand)';
}

// 64 x 64, white on transparency: only their shape is used, as a mask filled with the service's colour.
const serviceMarks = { claude: claudeMark, codex: codexMark, antigravity: antigravityMark, grok: grokMark, kimi: kimiMark };

export function ProviderMark({ id, size = 15, color }) {
  const image = Object.hasOwn(serviceMarks, id) ? serviceMarks[id] : null;
  if (!image) return null;
  const mask = `url("${image}")`;
  return (
    <span
      class="provider-mark"
      data-mark={id}
      aria-hidden="true"
      style={{
        width: `${size}px`,
        height: `${size}px`,
        backgroundColor: color ?? accentVar(id),
        maskImage: mask,
        WebkitMaskImage: mask,
      }}
    />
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

// The three bars cut out of the mark, in the mark's design units (195 x 269), each standing on y 222: the
// same bars the tray icon cuts or paints.
const bars = [
  { x: 34, w: 21, h: 44 },
  { x: 67, w: 20, h: 70 },
  { x: 100, w: 21, h: 98 },
];

// The stored tray image is a square whose height is the design grid's; the glyph sits centred in it, its
// left edge floor((64 - round(195 k)) / 2) pixels in, with k = 64 / 269. In design units the square starts
// that far left of the grid and is 269 wide.
const TRAY_SIDE = 64;
const trayScale = TRAY_SIDE / 269;
const trayLeft = -Math.floor((TRAY_SIDE - Math.round(195 * trayScale)) / 2) / trayScale;

function randomId() {
  return 'mark-' + Math.random().toString(36).slice(2, 8).padEnd(6, '0');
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
            // The group rises once; the bar inside it dips on hover and swings while busy, so neither replays
            // the entrance when it ends.
            <g class="mark-bar-rise" key={i} style={{ '--i': i }}>
              <rect class="mark-bar" x={b.x} y={222 - b.h} width={b.w} height={b.h} fill="#000" />
            </g>
          ))}
        </mask>
      </defs>
      <g mask={`url(#${id})`}>
        <image href={trayMark} x={trayLeft} y="0" width="269" height="269" preserveAspectRatio="none" />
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
