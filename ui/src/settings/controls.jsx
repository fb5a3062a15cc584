// Small controls of the settings view: switch, radio groups (list and segmented), icons and spinner.
import { useRef } from 'preact/hooks';

let groupCount = 0;

export function Switch({ checked, label, onChange, disabled }) {
  return (
    <button
      type="button"
      role="switch"
      class="switch"
      aria-checked={checked ? 'true' : 'false'}
      aria-label={label}
      disabled={disabled}
      onClick={() => onChange(!checked)}
    >
      <span class="switch-knob" aria-hidden="true" />
    </button>
  );
}

const NEXT_KEYS = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 };

// The option that takes part in the tab order: the chosen one, or the first enabled one when the
// chosen option is missing or cannot be chosen (so the group can still be reached from the keyboard).
function tabStop(options, value) {
  const chosen = options.findIndex((o) => o.value === value && !o.disabled);
  return chosen >= 0 ? chosen : options.findIndex((o) => !o.disabled);
}

// The next enabled option after `from` in direction `step`, wrapping around; `from` when there is none.
export function stepIndex(options, from, step) {
  const n = options.length;
  for (let k = 1; k <= n; k++) {
    const i = (((from + step * k) % n) + n) % n;
    if (!options[i].disabled) return i;
  }
  return from;
}

// A group of mutually exclusive options. `variant` is "list" (a circle, the label and a note per row)
// or "segmented" (equal-width buttons side by side).
export function RadioGroup({ label, options, value, onChoose, variant = 'list', id }) {
  const refs = useRef([]);
  const idRef = useRef(null);
  if (idRef.current === null) idRef.current = `radios-${++groupCount}`;
  const stop = tabStop(options, value);

  const onKeyDown = (event, index) => {
    const step = NEXT_KEYS[event.key];
    if (!step) return;
    event.preventDefault();
    const next = stepIndex(options, index, step);
    if (next === index) return;
    refs.current[next]?.focus();
    onChoose(options[next].value);
  };

  return (
    <div role="radiogroup" aria-label={label} class={`radios radios-${variant}`} id={id}>
      {options.map((option, index) => {
        const checked = option.value === value;
        return (
          <button
            key={`${index}:${option.value}`}
            ref={(el) => (refs.current[index] = el)}
            type="button"
            role="radio"
            class="radio"
            aria-checked={checked ? 'true' : 'false'}
            aria-label={option.ariaLabel ?? option.label}
            aria-describedby={option.note ? `${idRef.current}-${index}` : undefined}
            disabled={option.disabled}
            tabIndex={index === stop ? 0 : -1}
            onClick={() => !checked && onChoose(option.value)}
            onKeyDown={(event) => onKeyDown(event, index)}
          >
            {variant === 'list' && <span class="radio-dot" aria-hidden="true" />}
            <span class="radio-label">{option.label}</span>
            {option.note ? (
              <span class="radio-note" id={`${idRef.current}-${index}`}>
                {option.note}
              </span>
            ) : null}
          </button>
        );
      })}
    </div>
  );
}

export function Chevron({ dir = 'down', size = 10 }) {
  const paths = { down: 'M3 6l5 5 5-5', left: 'M10 3L5 8l5 5', right: 'M6 3l5 5-5 5' };
  return (
    <svg class="chevron" width={size} height={size} viewBox="0 0 16 16" aria-hidden="true">
      <path d={paths[dir]} fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" />
    </svg>
  );
}

export function Check({ size = 11 }) {
  return (
    <svg width={size} height={size} viewBox="0 0 16 16" aria-hidden="true">
      <path d="M3 8.5l3.2 3.2L13 4.8" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" />
    </svg>
  );
}

export function Spinner() {
  return <span class="spinner" aria-hidden="true" />;
}
