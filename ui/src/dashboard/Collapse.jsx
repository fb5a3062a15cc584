// A region that slides open and closed: height, vertical padding, margins and borders grow from 0 with a
// cubic ease-out over 200 ms, the opacity reaching full in the first twentieth of the time.
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { reducedMotion } from './motion.js';

const DURATION = 200;
const EASE_OUT_CUBIC = 'cubic-bezier(0.33, 1, 0.68, 1)';
const FOLDED = ['height', 'paddingTop', 'paddingBottom', 'marginTop', 'marginBottom', 'borderTopWidth', 'borderBottomWidth'];

function slide(el, opening) {
  if (!el || typeof el.animate !== 'function' || reducedMotion()) return null;
  const style = getComputedStyle(el);
  const full = { opacity: 1 };
  for (const p of FOLDED) full[p] = p === 'height' ? `${el.getBoundingClientRect().height}px` : style[p];
  const zero = { opacity: 0 };
  for (const p of FOLDED) zero[p] = '0px';
  const frames = opening
    ? [{ ...zero, offset: 0 }, { opacity: 1, offset: 0.05 }, { ...full, offset: 1 }]
    : [{ ...full, offset: 0 }, { opacity: 1, offset: 0.95 }, { ...zero, offset: 1 }];
  el.style.overflow = 'hidden';
  const anim = el.animate(frames, { duration: DURATION, easing: EASE_OUT_CUBIC, fill: opening ? 'none' : 'forwards' });
  const done = () => {
    if (opening) el.style.overflow = '';
  };
  anim.addEventListener('finish', done);
  anim.addEventListener('cancel', () => {
    el.style.overflow = '';
  });
  return anim;
}

export function Collapse({ open, id, class: className, children }) {
  const [mounted, setMounted] = useState(open);
  const ref = useRef(null);
  const wasOpen = useRef(open);
  const running = useRef(null);

  useLayoutEffect(() => {
    if (open === wasOpen.current) return;
    wasOpen.current = open;
    running.current?.cancel();
    running.current = null;
    if (open) {
      setMounted(true);
      running.current = slide(ref.current, true);
      return;
    }
    const anim = slide(ref.current, false);
    running.current = anim;
    if (!anim) setMounted(false);
    else
      anim.addEventListener('finish', () => {
        if (!wasOpen.current) setMounted(false);
      });
  }, [open]);

  if (!mounted && !open) return null;
  return (
    <div id={id} class={className} ref={ref} role="region">
      {children}
    </div>
  );
}
