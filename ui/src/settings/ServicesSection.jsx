// "Suas IAs": one block per service with its switch, favourite star and where its login is read from.
import { useState } from 'preact/hooks';
import { ProviderMark, Star } from '../marks.jsx';
import { Chevron, RadioGroup, Switch } from './controls.jsx';
import {
  OTHER,
  folderOptions,
  foundCandidates,
  isPanelOpen,
  selectedSource,
  statusText,
  withEnabled,
  withSource,
} from './derive.js';

const PLACEHOLDER_ROWS = 5;

function PlaceholderRows() {
  return Array.from({ length: PLACEHOLDER_ROWS }, (_, i) => (
    <div class="row placeholder-row" key={i} aria-hidden="true">
      <span class="placeholder-bar" style={{ animationDelay: `${i * 90}ms` }} />
    </div>
  ));
}

function PathForm({ onUse }) {
  const [text, setText] = useState('');
  const trimmed = text.trim();
  const submit = (event) => {
    event.preventDefault();
    if (trimmed) onUse(trimmed);
  };
  return (
    <form class="path-form" onSubmit={submit}>
      <input
        type="text"
        class="path-input"
        aria-label="Caminho da pasta"
        placeholder={'\\\\wsl.localhost\\Ubuntu\\home\\voce\\.codex'}
        spellcheck={false}
        autocomplete="off"
        value={text}
        onInput={(event) => setText(event.currentTarget.value)}
      />
      <button type="submit" class="button" disabled={!trimmed}>
        Usar
      </button>
    </form>
  );
}

function ServiceBlock({ group, settings, save, toggleFavorite, openedId, setOpenedId, choseOther, setChoseOther }) {
  const { id, name } = group;
  const enabled = (settings.enabled || []).includes(id);
  const favorite = (settings.favorites || []).includes(id);
  const missing = foundCandidates(group).length === 0;
  const selected = selectedSource(settings, group, choseOther);
  const open = isPanelOpen(settings, group, { openedId, choseOther });
  const saved = (settings.sources || {})[id];
  const panelId = `folder-${id}`;

  const choose = (value) => {
    if (value === OTHER) {
      setChoseOther(true);
      return;
    }
    setChoseOther(false);
    save(withSource(settings, id, value === '' ? null : value));
  };

  return (
    <div class="service">
      <div class="row service-row">
        <span class="service-mark">
          <ProviderMark id={id} size={16} />
        </span>
        <div class="service-text">
          <span class="service-name">{name}</span>
          {enabled ? (
            <button
              type="button"
              class={`status${missing ? ' status-missing' : ''}`}
              aria-expanded={open ? 'true' : 'false'}
              aria-controls={panelId}
              onClick={() => setOpenedId(openedId === id ? null : id)}
            >
              <span class="status-text">{statusText(settings, group, choseOther)}</span>
              <Chevron />
            </button>
          ) : (
            <span class="off-text">Desligada</span>
          )}
        </div>
        <button
          type="button"
          class={`fav${enabled ? '' : ' fav-hidden'}`}
          title={`Mostrar ${name} no widget`}
          aria-label={`Mostrar ${name} no widget`}
          aria-pressed={favorite ? 'true' : 'false'}
          aria-hidden={enabled ? undefined : 'true'}
          tabIndex={enabled ? 0 : -1}
          onClick={() => toggleFavorite(id)}
        >
          <Star filled={favorite} size={15} />
        </button>
        <Switch checked={enabled} label={`Ligar ${name}`} onChange={(on) => save(withEnabled(settings, id, on))} />
      </div>
      {open && (
        <div class="folder-panel" id={panelId}>
          <div class="label">Ler login de</div>
          <RadioGroup label="Ler login de" options={folderOptions(group)} value={selected} onChoose={choose} />
          {saved !== undefined && selected !== '' && <div class="saved-path">{saved}</div>}
          {selected === OTHER && <PathForm onUse={(path) => save(withSource(settings, id, path))} />}
          {missing && group.hint ? <p class="hint">{group.hint}</p> : null}
        </div>
      )}
    </div>
  );
}

export function ServicesSection({ settings, sources, save, toggleFavorite }) {
  // Which service's folder panel the user opened, and which services had "Outro caminho…" chosen.
  const [openedId, setOpenedId] = useState(null);
  const [other, setOther] = useState({});

  return (
    <section class="settings-section" aria-labelledby="settings-ias">
      <h2 class="label section-caption" id="settings-ias">
        Suas IAs
      </h2>
      <div class="group" aria-busy={sources ? undefined : 'true'}>
        {sources === null || sources === undefined ? (
          <PlaceholderRows />
        ) : (
          sources.map((group) => (
            <ServiceBlock
              key={group.id}
              group={group}
              settings={settings}
              save={save}
              toggleFavorite={toggleFavorite}
              openedId={openedId}
              setOpenedId={setOpenedId}
              choseOther={!!other[group.id]}
              setChoseOther={(on) => setOther((marks) => ({ ...marks, [group.id]: on }))}
            />
          ))
        )}
      </div>
      <p class="footnote">
        <span class="footnote-star">
          <Star filled size={11} />
        </span>{' '}
        mostra a IA no widget. Com 2 ou mais, elas se revezam.
      </p>
    </section>
  );
}
