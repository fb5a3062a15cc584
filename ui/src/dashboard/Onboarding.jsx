// Shown instead of the dashboard while no service is enabled.
import { ProviderMark } from '../marks.jsx';

const ids = ['claude', 'codex', 'antigravity', 'grok', 'kimi'];

export function Onboarding({ platform, onConfigure }) {
  return (
    <section class="onboarding">
      <div class="onboarding-marks" aria-hidden="true">
        {ids.map((id, i) => (
          <span class="onboarding-mark" key={id} style={{ animationDelay: `${80 + 70 * i}ms` }}>
            <ProviderMark id={id} size={16} />
          </span>
        ))}
      </div>
      <h2 class="onboarding-title">Escolha quais IAs acompanhar</h2>
      <p class="onboarding-text">
        Ligue cada uma nas configurações. O Meterly mostra onde achou o login de cada ferramenta,{' '}
        {platform === 'linux' ? 'na sua pasta pessoal.' : 'no Windows ou no WSL.'}
      </p>
      <button type="button" class="onboarding-button" onClick={onConfigure}>
        Configurar
      </button>
    </section>
  );
}
