// Motion helpers for the dashboard's own animations (those not done in the style sheet).
import { useEffect, useRef, useState } from 'preact/hooks';

export function reducedMotion() {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
}

export const easeOutCubic = (t) => 1 + (t - 1) ** 3;

// A number that eases from its previous value (0 at first) to the target over 700 ms.
export function useAnimatedNumber(target, duration = 700) {
  const [shown, setShown] = useState(reducedMotion() ? target : 0);
  const shownRef = useRef(shown);
  shownRef.current = shown;
  useEffect(() => {
    const from = shownRef.current;
    if (!Number.isFinite(target)) {
      setShown(target);
      return undefined;
    }
    if (reducedMotion() || from === target) {
      setShown(target);
      return undefined;
    }
    let frame = 0;
    const start = performance.now();
    const step = (t) => {
      const p = Math.min(1, (t - start) / duration);
      setShown(from + (target - from) * easeOutCubic(p));
      if (p < 1) frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [target]);
  return shown;
}
