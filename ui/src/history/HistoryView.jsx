// The history view: the last 30 or 90 days as the host keeps them (cost, tokens per model, activity) and the
// limit windows over the last week. It asks the host again whenever the period changes, keeps drawing the
// previous answer until the next one comes, and ignores answers to questions it no longer asks.
import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../bridge.js';
import { Chevron } from '../settings/controls.jsx';
import { isEmptyHistory, readHistory } from './derive.js';
import { ActivitySection, CostSection, LimitSection, ModelSection } from './sections.jsx';
import './history.css';

const HISTORY_PERIODS = [30, 90];

function PeriodSwitch({ days, onDays }) {
  return (
    <div class="split history-period" role="group" aria-label="Período">
      {HISTORY_PERIODS.map((n) => (
        <button type="button" key={n} class={n === days ? 'on' : ''} aria-pressed={n === days ? 'true' : 'false'} onClick={() => n !== days && onDays(n)}>
          {n} dias
        </button>
      ))}
    </div>
  );
}

function Notice({ children, action }) {
  return (
    <div class="history-notice" role="status">
      <p>{children}</p>
      {action}
    </div>
  );
}

// `days`: the period shown; `reload`: a counter that asks again when it changes (the header's refresh).
export function HistoryView({ days, onDays, onBack, reload = 0 }) {
  // `answer` is the last history read (null before the first), `failed` whether the last question failed.
  const [state, setState] = useState({ answer: null, failed: false, waiting: true });
  const [retry, setRetry] = useState(0);
  const asked = useRef(0);

  useEffect(() => {
    const question = ++asked.current;
    setState((s) => ({ ...s, waiting: true }));
    const settle = (answer) => {
      if (question !== asked.current) return;
      setState(answer ? { answer, failed: false, waiting: false } : { answer: null, failed: true, waiting: false });
    };
    invoke('get_history', { days }).then(
      (value) => settle(readHistory(value)),
      () => settle(null),
    );
  }, [days, reload, retry]);

  const { answer, failed, waiting } = state;
  let body;
  if (failed) {
    body = (
      <Notice
        action={
          <button type="button" class="history-retry" disabled={waiting} onClick={() => setRetry((r) => r + 1)}>
            Tentar de novo
          </button>
        }
      >
        Não foi possível carregar o histórico.
      </Notice>
    );
  } else if (!answer) {
    // Nothing yet: the room the charts will take, so the window does not grow in steps.
    body = <div class="history-pending" aria-busy="true" />;
  } else if (!answer.available) {
    body = <Notice>{answer.message || 'O histórico está desligado.'}</Notice>;
  } else if (isEmptyHistory(answer)) {
    body = (
      <Notice>
        Nada registrado nos últimos {answer.days.length || days} dias.
        <span class="history-notice-line">Custos, tokens, limites e tempo de uso aparecem aqui conforme as IAs são usadas.</span>
      </Notice>
    );
  } else {
    body = (
      <div class={waiting ? 'history-sections waiting' : 'history-sections'} aria-busy={waiting ? 'true' : 'false'}>
        <CostSection history={answer} />
        <ModelSection history={answer} />
        <LimitSection history={answer} />
        <ActivitySection history={answer} />
      </div>
    );
  }

  return (
    <div class="history">
      <div class="history-top">
        <button type="button" class="back" aria-label="Voltar ao painel" onClick={onBack}>
          <Chevron dir="left" size={12} />
          <span class="back-title">Histórico</span>
        </button>
        {answer && !answer.available && !failed ? null : <PeriodSwitch days={days} onDays={onDays} />}
      </div>
      {body}
    </div>
  );
}
