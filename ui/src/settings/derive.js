// Values the settings view computes from the settings record and the folder candidates the host found.

// Marker of the "Outro caminho…" choice; no real folder path can start with a NUL character.
export const OTHER = '\u0000other';

// Favourites that still drive the widget: the ones whose service is switched on, in favourites order.
export function activeFavorites(settings) {
  const enabled = new Set(settings.enabled || []);
  return (settings.favorites || []).filter((id) => enabled.has(id));
}

export function foundCandidates(group) {
  return (group.candidates || []).filter((c) => c.found);
}

function savedPath(settings, id) {
  const sources = settings.sources || {};
  return Object.prototype.hasOwnProperty.call(sources, id) ? sources[id] : undefined;
}

// The folder option that reads as chosen: OTHER, a candidate's path, or '' for automatic discovery.
export function selectedSource(settings, group, choseOther) {
  const saved = savedPath(settings, group.id);
  if (choseOther) return OTHER;
  if (saved === undefined) return '';
  return (group.candidates || []).some((c) => c.path === saved) ? saved : OTHER;
}

export function isPanelOpen(settings, group, { openedId, choseOther }) {
  if (!(settings.enabled || []).includes(group.id)) return false;
  return (
    openedId === group.id ||
    foundCandidates(group).length === 0 ||
    selectedSource(settings, group, choseOther) === OTHER
  );
}

export function statusText(settings, group, choseOther) {
  const found = foundCandidates(group);
  if (found.length === 0) return 'Login não encontrado';
  const saved = savedPath(settings, group.id);
  const match = saved === undefined ? null : (group.candidates || []).find((c) => c.path === saved);
  if (match) return match.label;
  if (selectedSource(settings, group, choseOther) === OTHER) return 'Outro caminho';
  return found.map((c) => c.label).join(' · ');
}

export function foldersFoundText(count) {
  return count === 1 ? '1 pasta encontrada' : `${count} pastas encontradas`;
}

// The radio options of one service's folder choice, in the order they are listed.
export function folderOptions(group) {
  const candidates = group.candidates || [];
  return [
    { value: '', label: 'Automático', note: foldersFoundText(foundCandidates(group).length) },
    ...candidates.map((c) => ({
      value: c.path,
      label: c.label,
      note: c.found ? '' : 'sem login',
      disabled: !c.found,
    })),
    { value: OTHER, label: 'Outro caminho…', note: '' },
  ];
}

// The whole record with one service's saved folder set to `path`, or removed when `path` is null.
export function withSource(settings, id, path) {
  const sources = { ...(settings.sources || {}) };
  if (path === null) delete sources[id];
  else sources[id] = path;
  return { ...settings, sources };
}

// The whole record with `id` switched on (appended to `enabled`) or off.
export function withEnabled(settings, id, on) {
  const enabled = settings.enabled || [];
  if (on) return { ...settings, enabled: enabled.includes(id) ? enabled : [...enabled, id] };
  return { ...settings, enabled: enabled.filter((x) => x !== id) };
}
