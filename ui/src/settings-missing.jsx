// Stands in for the settings view while its file is absent from the tree: only the way back.
export default function SettingsView({ onBack }) {
  return (
    <section class="settings-missing">
      <button type="button" class="settings-missing-back" aria-label="Voltar ao painel" onClick={onBack}>
        ‹ Configurações
      </button>
    </section>
  );
}
export { SettingsView };
