// The settings view: every control edits one field of the settings record and saves it at once.
import { useEffect, useState } from 'preact/hooks';
import { Check, Chevron, RadioGroup, Spinner, Switch } from './controls.jsx';
import { activeFavorites } from './derive.js';
import { formatReleaseDate, releaseNotes } from './releaseNotes.js';
import { ServicesSection } from './ServicesSection.jsx';
import './settings.css';

const ROTATION_CHOICES = [5, 8, 15, 30, 60].map((secs) => ({
  value: secs,
  label: `${secs}s`,
  ariaLabel: `${secs} segundos`,
}));

const THEME_CHOICES = [
  { value: 'system', label: 'Sistema' },
  { value: 'light', label: 'Claro' },
  { value: 'dark', label: 'Escuro' },
];

function Section({ id, title, children, after }) {
  return (
    <section class="settings-section" aria-labelledby={id}>
      <h2 class="label section-caption" id={id}>
        {title}
      </h2>
      <div class="group">{children}</div>
      {after}
    </section>
  );
}

function SwitchRow({ title, line, checked, onChange, indent }) {
  return (
    <div class={`row${indent ? ' row-indent' : ''}`}>
      <div class="row-text">
        <div class="row-title">{title}</div>
        {line ? <div class="row-line">{line}</div> : null}
      </div>
      <Switch checked={checked} label={title} onChange={onChange} />
    </div>
  );
}

function ChoiceRow({ title, line, indent, children }) {
  return (
    <div class={`row row-stack${indent ? ' row-indent' : ''}`}>
      <div class="row-text">
        <div class="row-title">{title}</div>
        {line ? <div class="row-line">{line}</div> : null}
      </div>
      {children}
    </div>
  );
}

const SAVED_BADGE_MS = 1800;

// "salvo" after each successful save (and once on opening when any save has succeeded before). The badge is
// taken away by a timer as well as faded by its animation, so it still shows, and then goes, when the
// system asks for reduced motion and animations collapse to nothing.
function SavedBadge({ savedCounter }) {
  const [shown, setShown] = useState(0);
  useEffect(() => {
    if (savedCounter <= 0) return undefined;
    setShown(savedCounter);
    const timer = setTimeout(() => setShown(0), SAVED_BADGE_MS);
    return () => clearTimeout(timer);
  }, [savedCounter]);
  return (
    <span class="saved-slot" role="status">
      {shown > 0 ? (
        // A new key per save remounts the badge, which replays its rise and fade.
        <span class="saved" key={shown}>
          <Check />
          salvo
        </span>
      ) : null}
    </span>
  );
}

function TopRow({ onBack, savedCounter }) {
  return (
    <div class="settings-top">
      <button type="button" class="back" aria-label="Voltar ao painel" onClick={onBack}>
        <Chevron dir="left" size={12} />
        <span class="back-title">Configurações</span>
      </button>
      <SavedBadge savedCounter={savedCounter} />
    </div>
  );
}

function WidgetSection({ settings, save }) {
  const active = activeFavorites(settings).length;
  return (
    <Section id="settings-widget" title="Widget">
      <SwitchRow
        title="Mostrar na barra de tarefas"
        line={active > 0 ? '% usado e tempo até renovar' : 'Marque ★ em uma IA ligada'}
        checked={settings.widget}
        onChange={(on) => save({ ...settings, widget: on })}
      />
      {settings.widget && (
        <>
          <SwitchRow
            indent
            title="Animações"
            checked={settings.widgetMotion}
            onChange={(on) => save({ ...settings, widgetMotion: on })}
          />
          {active >= 2 && (
            <ChoiceRow indent title="Trocar de IA a cada" line="Uma IA que acabou de atualizar aparece antes.">
              <RadioGroup
                variant="segmented"
                label="Trocar de IA a cada"
                options={ROTATION_CHOICES}
                value={settings.rotateSecs}
                onChoose={(secs) => save({ ...settings, rotateSecs: secs })}
              />
            </ChoiceRow>
          )}
        </>
      )}
    </Section>
  );
}

function AppearanceSection({ settings, save, platform }) {
  const system = platform === 'linux' ? 'da área de trabalho' : 'do Windows';
  return (
    <Section id="settings-look" title="Aparência">
      <ChoiceRow title="Tema" line={`Sistema segue o modo claro ou escuro ${system}.`}>
        <RadioGroup
          variant="segmented"
          label="Tema"
          options={THEME_CHOICES}
          value={settings.theme}
          onChoose={(theme) => save({ ...settings, theme })}
        />
      </ChoiceRow>
    </Section>
  );
}

function TraySection({ settings, save, platform }) {
  const linux = platform === 'linux';
  return (
    <Section id="settings-tray" title="Bandeja e sistema">
      {/* Keeping the icon out of the hidden icons' menu is a setting of Windows' notification area alone. */}
      {linux ? null : (
        <SwitchRow
          title="Sempre visível na bandeja"
          line="Fora do menu ^ de ícones ocultos"
          checked={settings.trayPinned}
          onChange={(on) => save({ ...settings, trayPinned: on })}
        />
      )}
      <SwitchRow
        title="Alerta de uso no ícone"
        line="Barras vermelhas em 70%, ícone vermelho em 90%"
        checked={settings.alert}
        onChange={(on) => save({ ...settings, alert: on })}
      />
      <SwitchRow
        title="Avisos na área de trabalho"
        line="Em 90%, no limite e quando o limite volta"
        checked={settings.notify !== false}
        onChange={(on) => save({ ...settings, notify: on })}
      />
      <SwitchRow
        title={linux ? 'Iniciar com a sessão' : 'Iniciar com o Windows'}
        checked={settings.autostart}
        onChange={(on) => save({ ...settings, autostart: on })}
      />
    </Section>
  );
}

function ReleaseEntry({ release, installed, initiallyOpen }) {
  const [open, setOpen] = useState(initiallyOpen);
  const bodyId = `release-${release.version.replace(/\W/g, '-')}`;
  return (
    <div class={`release${open ? ' release-open' : ''}`}>
      <button
        type="button"
        class="release-summary"
        aria-expanded={open ? 'true' : 'false'}
        aria-controls={bodyId}
        onClick={() => setOpen(!open)}
      >
        <span class="release-version num">{release.version}</span>
        {installed ? <span class="installed">instalada</span> : null}
        <span class="release-date">{formatReleaseDate(release.date)}</span>
        <Chevron />
      </button>
      {open && (
        <ul class="release-notes" id={bodyId}>
          {release.notes.map((note, i) => (
            <li key={i}>{note}</li>
          ))}
        </ul>
      )}
    </div>
  );
}

function NewsSection({ version }) {
  return (
    <Section id="settings-news" title="Novidades">
      {releaseNotes.map((release, i) => (
        <ReleaseEntry
          key={release.version}
          release={release}
          installed={!!version && release.version === version}
          initiallyOpen={i === 0}
        />
      ))}
    </Section>
  );
}

function updateLine({ available, checking, updating }) {
  if (updating) return 'Baixando e instalando…';
  if (available) return `Nova versão ${available.version} disponível`;
  if (checking === 'checking') return 'Verificando…';
  if (checking === 'latest') return 'Você está na versão mais recente';
  if (checking === 'error') return 'Não foi possível verificar. Tente de novo.';
  return 'Verifica sozinho ao abrir e a cada 6\u00a0h';  // "6 h" never splits over two lines
}

function AboutSection({ version, logFile, available, checking, updating, updateError, checkUpdate, install }) {
  const busy = checking === 'checking';
  return (
    <Section id="settings-about" title="Sobre">
      <div class="row">
        <div class="row-text">
          <div class="row-title">{version ? `Meterly ${version}` : 'Meterly'}</div>
          <div
            class="row-line update-line"
            aria-live="polite"
            title={checking === 'error' && updateError ? updateError : undefined}
          >
            {updateLine({ available, checking, updating })}
          </div>
        </div>
        {available ? (
          <button
            type="button"
            class="button button-primary"
            disabled={updating}
            title={updateError || undefined}
            onClick={install}
          >
            Atualizar
          </button>
        ) : (
          <button type="button" class="button" disabled={busy} onClick={checkUpdate}>
            {busy ? <Spinner /> : null}
            {checking === 'error' ? 'Tentar de novo' : 'Verificar'}
          </button>
        )}
      </div>
      {logFile ? (
        <div class="row log-row">
          <div class="row-text">
            <div class="row-title">Registro de diagnóstico</div>
            <div class="row-line">O que falhou fica anotado neste arquivo, sem tokens nem respostas dos serviços.</div>
            <div class="saved-path log-file">{logFile}</div>
          </div>
        </div>
      ) : null}
    </Section>
  );
}

export function SettingsView(props) {
  const { settings, sources, savedCounter, save, toggleFavorite, onBack } = props;
  return (
    <div class="settings">
      <TopRow onBack={onBack} savedCounter={savedCounter} />
      <ServicesSection settings={settings} sources={sources} save={save} toggleFavorite={toggleFavorite} />
      <WidgetSection settings={settings} save={save} />
      <AppearanceSection settings={settings} save={save} platform={props.platform} />
      <TraySection settings={settings} save={save} platform={props.platform} />
      <NewsSection version={props.version} />
      <AboutSection
        version={props.version}
        logFile={props.logFile}
        available={props.available}
        checking={props.checking}
        updating={props.updating}
        updateError={props.updateError}
        checkUpdate={props.checkUpdate}
        install={props.install}
      />
    </div>
  );
}
